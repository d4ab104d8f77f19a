#!/usr/bin/env bash
# Builds orbcam.sys, the driver for x64 Windows, from the same driver/ sources against mingw-w64's kit
# headers, signs it with a test certificate made for this build, and assembles the installation
# package in dist/windows/: orbcam.sys, orbcam.inf, CamPerch.exe, orbcam-test.cer, README.txt.
# Then checks the image and the INF (scripts/check_windows_package.py).
#
#   scripts/build-windows.sh [BUILD_DIR]      (default: build-windows in the repository root)
#
# Needs: g++-mingw-w64-x86-64 g++-mingw-w64-i686 osslsigncode openssl python3 python3-pefile (setup.sh)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"
dist="$root/dist/windows"
prefix=x86_64-w64-mingw32
kit=/usr/$prefix/include/ddk
# Kernel stacks are 24 KB on x64, and a synchronous USB request goes down the same stack through the
# hub and host controller drivers: no frame of ours may take more than this.
frame_limit=8192

for tool in "$prefix-g++" "$prefix-dlltool" "$prefix-objdump" "$prefix-nm" osslsigncode openssl; do
  if ! command -v "$tool" >/dev/null; then
    echo "build-windows.sh: $tool not found (run scripts/setup.sh)" >&2
    exit 2
  fi
done
if [[ ! -f "$kit/wdm.h" ]]; then
  echo "build-windows.sh: the kit headers are missing ($kit; install g++-mingw-w64-x86-64)" >&2
  exit 2
fi

mkdir -p "$build/obj" "$dist"
cd "$root"

# Kernel-mode code generation: no red zone (interrupts use the same stack), no exceptions or RTTI,
# no guard variables for local statics (their locks live in the C++ run time), no stack probes
# (kernel stacks are resident), no stack protector (its cookie comes from the C run time). AVX2 code
# is confined to functions built with their own target attribute.
cxxflags=(-std=c++20 -O2 -g0 -DORB_KIT=1 -I"$root" -isystem "$kit"
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -mno-red-zone -mno-stack-arg-probe -fno-stack-protector -fno-builtin-printf
  -Wall -Wextra -Wno-unused-parameter -Werror "-Wframe-larger-than=$frame_limit" -fstack-usage -fcallgraph-info=su
  # GCC 12 reads the kit's gs-relative load at offset 0 (KeGetCurrentThread) as an empty array.
  -Wno-array-bounds)

sources=(driver/platform/kmath.cpp driver/platform/kit_runtime.cpp)
for sub in core usb decode bridge imaging sensors; do
  sources+=(driver/$sub/*.cpp)
done

# Every source is compiled each time, one per core: a clean build takes a minute or two on two.
rm -rf "$build/obj"
mkdir -p "$build/obj"
objects=()
pairs=()
for src in "${sources[@]}"; do
  obj="$build/obj/$(echo "${src%.cpp}" | tr / _).o"
  objects+=("$obj")
  pairs+=("$obj" "$src")
done
printf '%s\0' "${pairs[@]}" | xargs -0 -n 2 -P "$(nproc)" "$prefix-g++" "${cxxflags[@]}" -c -o

# The stream class has no import library in the kit packages: one from the functions we call.
"$prefix-dlltool" --input-def driver/platform/stream.def --dllname stream.sys \
  --output-lib "$build/libstream.a" --kill-at

# A native image: entry DriverEntry, relocatable, no C run time, only the kernel's modules.
"$prefix-g++" -o "$build/orbcam-unsigned.sys" "${objects[@]}" \
  -nostdlib -nostartfiles -Wl,--subsystem,native:6.1 -Wl,--entry,DriverEntry \
  -Wl,--major-os-version,6 -Wl,--minor-os-version,1 \
  -Wl,--image-base,0x140000000 -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va \
  -Wl,--file-alignment,0x200 -Wl,--section-alignment,0x1000 \
  -Wl,-Map,"$build/orbcam.map" \
  "$build/libstream.a" -lntoskrnl -lhal -lks -lusbd

# A test certificate made for this build only (its private key stays in the build folder, which is
# never committed); the image is signed with it, and the checksum is set by the signing.
openssl req -x509 -newkey rsa:3072 -sha256 -days 90 -nodes -subj "/CN=orbcam test signing (not for release)" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
  -keyout "$build/test-key.pem" -out "$build/test-cert.pem" 2>/dev/null
rm -f "$dist/orbcam.sys"
osslsigncode sign -certs "$build/test-cert.pem" -key "$build/test-key.pem" -h sha256 -n "orbcam" \
  -in "$build/orbcam-unsigned.sys" -out "$dist/orbcam.sys" >/dev/null
openssl x509 -in "$build/test-cert.pem" -outform DER -out "$dist/orbcam-test.cer"

python3 scripts/make_inf.py install/orbcam.reg "$dist/orbcam.inf"

# CamPerch, the tray utility: the existing 32-bit build.
bash tray/windows/build.sh "$root/build-tray-win" >/dev/null
cp "$root/build-tray-win/CamPerch.exe" "$dist/CamPerch.exe"

cp scripts/windows-package-readme.txt "$dist/README.txt"

/usr/bin/python3 scripts/check_windows_package.py "$build" "$dist"
