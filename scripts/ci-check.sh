#!/usr/bin/env bash
# Runs CI's suites (make test, make asan, make tsan: what .ci/run runs) the
# way a small or busy submitting machine would, RUNS times in each mode:
#
#   pinned  everything (build and tests) on two cores, taskset -c 0,1, JOBS=2;
#   hog     every core of this machine busy with a CPU hog (stress-ng --cpu 0)
#           while the suites run with JOBS=$HOG_JOBS (default: the core count,
#           as .ci/run does);
#   both    pinned as above, beside the hog (not run by default: two cores
#           shared with two of the hog's workers).
#
# The normal build directories are used (build, build-asan, build-tsan): they
# are configured and built as make test and make sanitize would, so a run
# here is a run of CI's own builds. Each suite's ctest log is kept in
# $CI_CHECK_DIR (default build/ci-check); every failing test is printed with
# the lines that say why (gtest failures, sanitizer reports, time-outs), and
# at the end a table of failed runs per mode and suite. Exit status 1 when any
# test failed.
#
#   RUNS=5 MODES="pinned hog" SUITES="test asan tsan" scripts/ci-check.sh
set -uo pipefail

cd "$(dirname "$0")/.."
SOURCE_DIR=$(pwd)
RUNS=${RUNS:-5}
MODES=${MODES:-pinned hog}
SUITES=${SUITES:-test asan tsan}
HOG_JOBS=${HOG_JOBS:-$(nproc)}
CI_CHECK_DIR=${CI_CHECK_DIR:-$SOURCE_DIR/build/ci-check}

# The hog is a check-time tool only, not something the library needs.
if ! command -v stress-ng >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "ci-check needs stress-ng; as root: apt-get install -y stress-ng" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng >/dev/null || {
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng >/dev/null
  }
fi
./scripts/install-deps.sh || exit 1
mkdir -p "$CI_CHECK_DIR"

# make test runs the Qt 5 suite in build and the Qt 6 suite in build-qt6.
build_dirs_of() {
  case $1 in
    test) echo build build-qt6 ;;
    asan) echo build-asan ;;
    tsan) echo build-tsan ;;
  esac
}

hog_pid=
start_hog() {
  stress-ng --cpu 0 --timeout 4h -q &
  hog_pid=$!
}
stop_hog() {
  if [ -n "$hog_pid" ]; then
    kill "$hog_pid" 2>/dev/null
    wait "$hog_pid" 2>/dev/null
    hog_pid=
  fi
}
trap stop_hog EXIT INT TERM

# Prints each failed test of a ctest LastTest.log with the lines that give
# its reason.
print_failures() {
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; delete lines; next }
    name != "" && /(Failure$|^Expected|^  Actual|Which is:|^Value of:|WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|LeakSanitizer has encountered|Tracer caught|runtime error:|^SUMMARY: |Timeout|did not stop|^ *Location is|^  (Write|Read|Previous|Mutex|Thread) )/ {
      if (n < 24) lines[n++] = $0
    }
    /^Test / && !/^Test Passed\./ && !/^Test time =/ { failed = 1 }
    /^"[^"]+" end time:/ {
      if (failed) {
        printf "  FAILED %s\n", name
        for (i = 0; i < n; ++i) printf "      %s\n", lines[i]
      }
      name = ""; failed = 0
    }
  ' "$1"
}

declare -A failedRuns
status=0
for mode in $MODES; do
  for run in $(seq 1 "$RUNS"); do
    [ "$mode" = hog ] || [ "$mode" = both ] && start_hog
    for suite in $SUITES; do
      log=$CI_CHECK_DIR/$mode-$run-$suite.log
      # A suite that does not run this time (make stops at the first failed
      # one) must not report the failures of an earlier run.
      for dir in $(build_dirs_of "$suite"); do rm -f "$dir/Testing/Temporary/LastTest.log"; done
      start=$(date +%s)
      if [ "$mode" = pinned ] || [ "$mode" = both ]; then
        taskset -c 0,1 make "$suite" JOBS=2 >"$log" 2>&1
      else
        make "$suite" JOBS="$HOG_JOBS" >"$log" 2>&1
      fi
      result=$?
      seconds=$(($(date +%s) - start))
      ctestLogs=()
      for dir in $(build_dirs_of "$suite"); do
        ctestLog=$CI_CHECK_DIR/$mode-$run-$suite-$dir.ctest.log
        cp "$dir/Testing/Temporary/LastTest.log" "$ctestLog" 2>/dev/null && ctestLogs+=("$ctestLog")
      done
      summary=$(grep -E '^[0-9]+% tests passed' "$log" | paste -sd ';' -)
      echo "$mode run $run, $suite: ${summary:-no ctest summary} (exit $result, ${seconds} s)"
      if [ "$result" -ne 0 ]; then
        status=1
        failedRuns[$mode-$suite]=$((${failedRuns[$mode-$suite]:-0} + 1))
        for ctestLog in "${ctestLogs[@]}"; do
          print_failures "$ctestLog"
        done
        [ -z "$summary" ] && tail -n 20 "$log" | sed 's/^/      /'
      fi
    done
    stop_hog
  done
done

echo
echo "failed runs of $RUNS:"
for mode in $MODES; do
  for suite in $SUITES; do
    echo "  $mode $suite: ${failedRuns[$mode-$suite]:-0}"
  done
done
exit $status
