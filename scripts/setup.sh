#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks (when run as root, or with sudo available), then builds.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libjpeg62-turbo-dev libpng-dev libcpp-httplib-dev nlohmann-json3-dev
  g++-mingw-w64-i686 file ffmpeg python3
  g++-mingw-w64-x86-64 osslsigncode openssl python3-pefile
)
# The control panel's browser test: Debian's Chromium driven by Selenium. Without the packages they
# recommend (printing, desktop integration), which a headless browser does not use.
browser=(chromium chromium-driver python3-selenium python3-pil)
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing_packages < <(missing "${packages[@]}")
mapfile -t missing_browser < <(missing "${browser[@]}")
if ((${#missing_packages[@]} + ${#missing_browser[@]})); then
  if [[ $(id -u) -eq 0 ]]; then sudo=""; else sudo="sudo"; fi
  echo "installing: ${missing_packages[*]} ${missing_browser[*]}"
  $sudo apt-get update -qq
  if ((${#missing_packages[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing_packages[@]}"
  fi
  if ((${#missing_browser[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing_browser[@]}"
  fi
fi

# Configured exactly as scripts/test.sh plain configures it, so that the suite reuses this build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBCAM_WERROR=ON
ninja -C build -j"$(nproc)"
