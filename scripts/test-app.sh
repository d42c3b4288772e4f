#!/usr/bin/env bash
# Suites that drive the real application under Xvfb: the GTK unit suites
# (ctest label "gtk") and the end-to-end suite through WebKitWebDriver, both
# against build/release (./scripts/build.sh release builds it). Ends with one
# line "N passed, N failed" over both.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${VELM_APP_BUILD:-build/release}
passed=0
failed=0

if [ ! -x "$build/velm-reader" ]; then
  echo "test-app: $build/velm-reader is missing; run ./scripts/build.sh release first" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

echo "==> GTK suites ($build, ctest -L gtk)"
gtk_log=$(mktemp)
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$build" -L gtk --output-on-failure --timeout 120 2>&1 | tee "$gtk_log"
summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$gtk_log" | tail -1)
if [ -n "$summary" ]; then
  gtk_failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  gtk_total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  passed=$((passed + gtk_total - gtk_failed))
  failed=$((failed + gtk_failed))
elif ! grep -q 'No tests were found' "$gtk_log"; then
  failed=$((failed + 1))
fi
rm -f "$gtk_log"

for suite in e2e/*.e2e.mjs; do
  echo "==> end-to-end suite $suite ($build/velm-reader)"
  e2e_log=$(mktemp)
  node "$suite" "$build/velm-reader" 2>&1 | tee "$e2e_log"
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$e2e_log" | tail -1)
  if [ -n "$summary" ]; then
    passed=$((passed + ${summary%% passed*}))
    rest=${summary#*, }
    failed=$((failed + ${rest%% failed}))
  else
    failed=$((failed + 1))
  fi
  rm -f "$e2e_log"
done

echo "${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
