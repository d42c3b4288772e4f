#!/usr/bin/env bash
# Builds the web interface into web-dist/ and the native side into build/<config>.
#   release   the application, optimised (default)
#   sanitize  AddressSanitizer + UndefinedBehaviorSanitizer, warnings as errors, unit suites only
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}

npm run --silent build

jobs=${VELM_JOBS:-$(nproc 2>/dev/null || echo 4)}
case "$config" in
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_WERROR=${VELM_WERROR:-OFF} >/dev/null
    cmake --build build/release -j "$jobs"
    ;;
  sanitize)
    cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELM_SANITIZE=ON -DVELM_WERROR=ON \
      -DVELM_BUILD_APP=OFF -DVELM_BUILD_BENCH=OFF >/dev/null
    cmake --build build/sanitize -j "$jobs"
    ;;
  *)
    echo "build.sh: unknown configuration '$config' (release or sanitize)" >&2
    exit 2
    ;;
esac
