#!/usr/bin/env bash
# The parts of CI beyond the test suite: fuzz targets over their seed inputs, one short repetition of
# the benchmarks, the cross-built Windows tray utility, and the Windows driver package with its
# checks (the platform layer's records against the kit's, the image, the INF).
set -euo pipefail
cd "$(dirname "$0")/.."

# Fuzz targets: clang with libFuzzer, each run over its seeds only.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DORBCAM_FUZZ=ON -DORBCAM_TESTS=OFF -DORBCAM_BENCH=OFF >/dev/null
targets=$(find fuzz -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
if [[ -n "$targets" ]]; then
  ninja -C build-fuzz -j"$(nproc)" $targets
  # One target per core: each runs in one thread, and those that host the whole driver take
  # minutes over their seeds. A target's output is shown when it fails.
  mkdir -p build-fuzz/seed-logs
  run_seeds() {
    local seeds="fuzz/seeds/${1%_fuzz}" log="build-fuzz/seed-logs/$1.log"
    mkdir -p "$seeds"
    if "build-fuzz/fuzz/$1" -runs=0 "$seeds" >"$log" 2>&1; then
      echo "fuzz seeds: $1 passed ($(ls "$seeds" | wc -l) inputs)"
    else
      echo "fuzz seeds: $1 FAILED"
      cat "$log"
      return 1
    fi
  }
  export -f run_seeds
  # Those that host the driver first: they take the longest.
  hosting=$(grep -l 'hosted_device.h' fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$//' | sort)
  { printf '%s\n' $hosting; printf '%s\n' $targets | grep -vxF "$hosting"; } | xargs -P "$(nproc)" -I{} bash -c 'run_seeds {}'
fi

# Benchmarks: built by the plain build; one short repetition to keep them working.
if [[ -x build/bench/orbcam-bench ]]; then
  build/bench/orbcam-bench --benchmark_min_time=0.01 --benchmark_repetitions=1
fi

# The tray utility for Windows, cross-built with mingw-w64.
if [[ -x tray/windows/build.sh ]]; then
  bash tray/windows/build.sh
fi

# The driver for x64 Windows: the platform layer's records against the kit's, then orbcam.sys and its
# package (build-windows.sh ends with the image and INF checks).
python3 scripts/check_layouts.py
bash scripts/build-windows.sh
