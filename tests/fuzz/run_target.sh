#!/usr/bin/env bash
# One bounded run of a fuzz target over its seeds:
#   run_target.sh TARGET SEEDS WORK DICT SECONDS [ENGINE OPTIONS...]
# New inputs go to WORK/corpus (the seeds are only read), crashes to WORK/.
# Any crash, leak, timeout or sanitizer report fails the run; the engine's
# closing statistics are printed.
set -euo pipefail
target=$1 seeds=$2 work=$3 dict=$4 seconds=$5
shift 5
mkdir -p "$work/corpus"
opts=(-max_total_time="$seconds" -runs=50000000 -timeout=30 -rss_limit_mb=3072
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$work/")
[ -n "$dict" ] && opts+=(-dict="$dict")
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
cd "$work"
exec "$target" "${opts[@]}" "$@" "$work/corpus" "$seeds"
