#!/usr/bin/env bash
# Builds and runs the test suite. Usage: scripts/test.sh [plain|asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-plain}
case "$mode" in
  plain) dir=build;      flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)  dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DORBCAM_SANITIZE=address -DORBCAM_BENCH=OFF) ;;
  tsan)  dir=build-tsan; flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DORBCAM_SANITIZE=thread -DORBCAM_BENCH=OFF) ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac
# Warnings are errors in the plain build; GCC's flow warnings misfire on sanitizer-instrumented code.
werror=ON
[[ "$mode" == plain ]] || werror=OFF
cmake -S . -B "$dir" -G Ninja -DORBCAM_WERROR=$werror "${flags[@]}" >/dev/null
ninja -C "$dir" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt"
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure --timeout 300
