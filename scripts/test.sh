#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite:
# type check, web unit tests (vitest), native unit tests under ASan+UBSan (ctest),
# and the suites that drive the real application under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh || exit 1

failed=()
step() {
  local name=$1; shift
  echo "==> $name"
  if ! "$@"; then
    failed+=("$name")
  fi
}

step "build (sanitize)" ./scripts/build.sh sanitize
step "build (release)" ./scripts/build.sh release
step "typecheck" npm run --silent typecheck
step "vitest" npx vitest run
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
step "ctest (sanitize)" ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)" --timeout 300
# Every fuzz target replays its saved corpus, then fuzzes for a few seconds.
step "fuzz (replay and short run)" ./scripts/fuzz.sh "${VELM_FUZZ_SECONDS:-10}"
if [ -x scripts/test-app.sh ]; then
  step "application suites" ./scripts/test-app.sh
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
