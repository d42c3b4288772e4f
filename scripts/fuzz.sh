#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds each (default 60):
# the native parsers under libFuzzer with ASan and UBSan (build/fuzz, clang),
# then the web engine's targets under node. Before fuzzing, every target replays
# its saved corpus (fuzz/corpus/<target>/) and its seeds, so a past finding that
# comes back fails at once.
#   scripts/fuzz.sh [seconds]      replay, then fuzz each target for `seconds`
#   scripts/fuzz.sh --replay       replay only
#   scripts/fuzz.sh --merge [s]    fuzz, then fold what was found into fuzz/corpus/
# At most VELM_FUZZ_JOBS targets run at once (default 4), one core each.
# Figures go to build/fuzz-out/summary.tsv; a crash leaves its input in
# build/fuzz-out/<target>/ and the script exits non-zero.
set -uo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
merge=0
seconds=60
for arg in "$@"; do
  case "$arg" in
    --replay) mode=replay ;;
    --merge) merge=1 ;;
    ''|*[!0-9]*) echo "fuzz.sh: unknown argument '$arg'" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done
jobs=${VELM_FUZZ_JOBS:-4}
build_jobs=${VELM_JOBS:-$(nproc 2>/dev/null || echo 4)}
out=${VELM_FUZZ_OUT:-build/fuzz-out}
rm -rf "$out" && mkdir -p "$out"

if [ ! -f web-dist/index.html ]; then
  npm run --silent build || exit 1
fi
CXX=${VELM_FUZZ_CXX:-clang++-16} cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_FUZZ=ON \
  -DVELM_BUILD_APP=OFF -DVELM_BUILD_TESTS=OFF -DVELM_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build build/fuzz -j "$build_jobs" >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; exit 1; }
node fuzz/seeds.mjs build/fuzz-seeds >/dev/null || exit 1

# The archive target unpacks into a scratch folder: memory is faster than disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One native target: replay, then fuzz. Prints one summary line.
run_native() {
  local name=$1 binary=build/fuzz/fuzz_$1
  local saved=fuzz/corpus/$name seeds=build/fuzz-seeds/$name work=build/fuzz-work/$name dir=$out/$name
  mkdir -p "$saved" "$seeds" "$work" "$dir"
  local flags=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 -max_len=1100000 -print_final_stats=1
               -artifact_prefix="$dir/")
  local status=ok execs=0 rss=0
  if ! "$binary" "${flags[@]}" -runs=0 "$saved" "$seeds" >"$dir/replay.log" 2>&1; then
    status=replay-failed
  elif [ "$mode" = fuzz ]; then
    if ! "$binary" "${flags[@]}" -max_total_time="$seconds" "$work" "$saved" "$seeds" >"$dir/fuzz.log" 2>&1; then
      status=crashed
    fi
    if [ "$merge" = 1 ] && [ "$status" = ok ]; then
      "$binary" -merge=1 "${flags[@]}" "$saved" "$work" >"$dir/merge.log" 2>&1 || status=merge-failed
    fi
  fi
  # Inputs run over both runs, and the larger peak.
  execs=$(cat "$dir"/replay.log "$dir"/fuzz.log 2>/dev/null | grep -o 'stat::number_of_executed_units: *[0-9]*' |
          grep -o '[0-9]*$' | awk '{ n += $1 } END { print n + 0 }')
  rss=$(cat "$dir"/replay.log "$dir"/fuzz.log 2>/dev/null | grep -o 'stat::peak_rss_mb: *[0-9]*' |
        grep -o '[0-9]*$' | sort -n | tail -1)
  local found
  found=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  local ran=$seconds
  [ "$mode" = replay ] && ran=0
  printf 'native\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "${execs:-0}" "$ran" "$found" "${rss:-0}" "$status"
}

targets=()
for source in fuzz/native/*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

printf 'kind\ttarget\texecutions\tseconds\tfindings\tpeak_rss_mb\tstatus\n' >"$out/summary.tsv"
running=0
for name in "${targets[@]}"; do
  run_native "$name" >"$out/$name.line" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait
for name in "${targets[@]}"; do
  cat "$out/$name.line" >>"$out/summary.tsv"
done

# The web engine's targets (one process per target, the same core budget).
web_mode=()
[ "$mode" = replay ] && web_mode=(--replay)
if ! node web/test/fuzz/run.mjs --seconds "$seconds" --jobs "$jobs" --out "$out" "${web_mode[@]}" \
  >>"$out/summary.tsv" 2>"$out/web.log"; then
  printf 'web\t(runner)\t0\t%s\t0\t0\tfailed\n' "$seconds" >>"$out/summary.tsv"
  echo "the engine's fuzz runner failed: see $out/web.log" >&2
fi

column -t -s $'\t' "$out/summary.tsv"
if awk -F'\t' 'NR > 1 && ($5 != 0 || $7 != "ok") { bad = 1 } END { exit !bad }' "$out/summary.tsv"; then
  echo "fuzz: findings or failures above (inputs under $out/)" >&2
  exit 1
fi
echo "fuzz: every target clean"
