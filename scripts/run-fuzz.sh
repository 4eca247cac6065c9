#!/usr/bin/env bash
# Runs the host-script fuzz target from the fuzz build directory (make fuzz
# runs it in build-fuzz) for FUZZ_SECONDS in all, as a row of fresh libFuzzer
# processes of at most FUZZ_CHUNK_SECONDS each on the same corpus directory.
#
# Why a row: every script plays on a fresh render, whose task loop starts a
# thread, and AddressSanitizer keeps a record (about 200 bytes) of every
# thread a process ever made. One process therefore grows by that much per
# script, without bound (600 MB more in 15 minutes at 2 000 scripts a
# second). A fresh process per chunk bounds it; the corpus carries what was
# learnt from one to the next. The rest of the resident size is
# AddressSanitizer's quarantine of freed memory (256 MB by default, filled in
# the first minute), which is what catches a frame used after its release.
#
# Each chunk prints libFuzzer's final statistics (peak_rss_mb among them);
# the run stops at the first chunk that fails (a crash, a leak, a hang: the
# input is in crashes/).
set -uo pipefail

FUZZ_SECONDS=${FUZZ_SECONDS:-600}
FUZZ_CHUNK_SECONDS=${FUZZ_CHUNK_SECONDS:-120}

mkdir -p corpus crashes
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

left=$FUZZ_SECONDS
chunk=0
runs=0
peak=0
while [ "$left" -gt 0 ]; do
  seconds=$((left < FUZZ_CHUNK_SECONDS ? left : FUZZ_CHUNK_SECONDS))
  chunk=$((chunk + 1))
  log=fuzz-chunk.log
  ./tests/fuzz/lumapane_fuzz_host -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    -max_len=4096 -artifact_prefix=crashes/ -print_final_stats=1 corpus 2>&1 | tee "$log" |
    grep -E '^(stat::|==|SUMMARY|host script:|INFO: Loaded|Done)' 
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "fuzz: chunk $chunk failed (exit $status); the whole log is in $(pwd)/$log" >&2
    exit "$status"
  fi
  units=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$log")
  rss=$(awk '/^stat::peak_rss_mb:/ {print $2}' "$log")
  runs=$((runs + ${units:-0}))
  [ "${rss:-0}" -gt "$peak" ] && peak=$rss
  left=$((left - seconds))
done
echo "fuzz: $chunk chunks, $runs scripts, $(ls corpus | wc -l) corpus entries, peak resident ${peak} MB, no findings"
