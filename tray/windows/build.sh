#!/usr/bin/env bash
# Cross-builds CamPerch.exe (32-bit Windows) with Debian's mingw-w64 toolchain and checks that the
# result is a PE32 i386 program that imports what it needs and carries its resources.
#
#   tray/windows/build.sh [BUILD_DIR]        (default: build-tray-win in the repository root)
#
# Needs: apt-get install -y g++-mingw-w64-i686 cmake ninja-build file
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build-tray-win}"
prefix=i686-w64-mingw32

for tool in "$prefix-g++" "$prefix-windres" "$prefix-objdump" "$prefix-strings" cmake ninja; do
    if ! command -v "$tool" >/dev/null; then
        echo "build.sh: $tool not found (install g++-mingw-w64-i686, cmake and ninja-build)" >&2
        exit 2
    fi
done

cmake -S "$root/tray" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DORBCAM_WERROR=ON >/dev/null
ninja -C "$build" -j"$(nproc)" CamPerch

exe="$build/CamPerch.exe"
fail=0
check() {  # check DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1" >&2; fail=1; fi
}

headers="$("$prefix-objdump" -f "$exe")"
check "PE32 for i386 (objdump)" grep -q 'file format pei-i386' <<<"$headers"
if command -v file >/dev/null; then
    kind="$(file -b "$exe")"
    check "PE32 GUI executable, Intel 80386 (file: $kind)" \
        bash -c '[[ "$1" == PE32\ executable* && "$1" == *"(GUI)"* && "$1" == *"Intel 80386"* ]]' _ "$kind"
fi

imports="$("$prefix-objdump" -p "$exe")"
for dll in SHELL32.dll ole32.dll OLEAUT32.dll USER32.dll KERNEL32.dll COMCTL32.DLL; do
    check "imports from $dll" grep -qi "DLL Name: $dll" <<<"$imports"
done
for fn in Shell_NotifyIconA LoadMenuA TrackPopupMenu SetMenuDefaultItem SetForegroundWindow GetCursorPos \
          MessageBoxA DialogBoxParamA CoInitialize CoUninitialize CoCreateInstance CoTaskMemFree \
          OleCreatePropertyFrame VarBstrCmp SysAllocString GetProfileStringA InitCommonControls; do
    check "imports $fn" grep -qE "[[:space:]]$fn\$" <<<"$imports"
done
# One file to copy: no mingw runtime DLLs beside it.
check "no mingw runtime DLLs" bash -c '! grep -qiE "DLL Name: (libstdc|libgcc|libwinpthread)" <<<"$1"' _ "$imports"

resources="$("$prefix-strings" -el "$exe")"
for text in "EXIT" "&Launch ..." "E&xit" "&About CamPerch..." "CamPerch Version 1.0" \
            "CamPerch-Kestrel Property Page" "VProperty Page" "Kestrel ORB 700LX Camera" \
            "GENERAL" "PICTURE" "AUDIO"; do
    check "resource text \"$text\"" grep -qxF -- "$text" <<<"$resources"
done
program_texts="$("$prefix-strings" -a "$exe")"
for text in "Kestrel Camera Property" "Unabled to Load menu" "Unable to Set Tary Icon" \
            "Kestrel ORB700LX Webcam" "capsetup"; do
    check "program text \"$text\"" grep -qF -- "$text" <<<"$program_texts"
done

if [[ $fail -ne 0 ]]; then
    echo "CamPerch.exe: checks failed" >&2
    exit 1
fi
echo "CamPerch.exe: $(stat -c %s "$exe") bytes, all checks passed"
