#!/usr/bin/env bash
# Runs the fault soak for MINUTES of wall time with SEED (default: a fresh seed, printed first).
# Usage: scripts/soak.sh MINUTES [SEED]
# ORBCAM_SOAK_BUILD names the build folder (build, or build-asan / build-tsan for the sanitizers).
# A failure prints the seed, the step and the steps before it, and the command that replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 MINUTES [SEED]" >&2
  exit 2
fi
minutes=$1
seed=${2:-$(( $(date +%s%N) % 4294967296 ))}
dir=${ORBCAM_SOAK_BUILD:-build}
ninja -C "$dir" -j"$(nproc)" orbcam_soak >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
echo "soak: seed $seed for $minutes minutes ($dir)"
exec "$dir/tests/soak/orbcam_soak" --seed "$seed" --minutes "$minutes"
