#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the demonstration or the tests.
#   ./run.sh demo    install packages, build, run the demonstration
#   ./run.sh test    install packages, build, run all tests
#   ./run.sh build   install packages and build only
# ZYN_BUILD_DIR (default ./build) and ZYN_SANITIZE (address|thread) select the build.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build pkg-config protobuf-compiler libprotobuf-dev libjsoncpp-dev
  libjansson-dev libsqlite3-dev libpcre2-dev libcurl4-openssl-dev libcairo2-dev libfontconfig-dev fonts-dejavu-core
  libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lldb python3-lldb-14)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

BUILD_DIR=${ZYN_BUILD_DIR:-build}

build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYN_WERROR=ON \
    -DZYN_SANITIZE="${ZYN_SANITIZE:-}" >/dev/null
  cmake --build "$BUILD_DIR"
}

case "${1:-}" in
  demo)
    install_packages
    build
    exec tools/demo.sh "$BUILD_DIR"
    ;;
  test)
    install_packages
    build
    exec ctest --test-dir "$BUILD_DIR" -j"$(nproc)" --output-on-failure
    ;;
  build)
    install_packages
    build
    ;;
  *)
    echo "usage: $0 demo|test|build" >&2
    exit 2
    ;;
esac
