#!/usr/bin/env bash
# Runs the test executables under valgrind memcheck from the build directory
# (make memcheck runs it there, under Xvfb when there is no display). Fails
# when memcheck reports a leak definitely or indirectly lost, or a memory
# error, that tests/sanitizers/valgrind.supp does not account for (it only
# covers system libraries: Mesa, glib, X, fontconfig, glibc's loader).
#
# Every test executable runs whole, in parallel (MEMCHECK_JOBS, default: the
# number of cores), except where a filter is set below; the stress suite runs
# for LUMAPANE_STRESS_SECONDS (2 by default here). Reports: memcheck/*.log.
set -uo pipefail

BUILD_DIR=$(pwd)
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
SUPPRESSIONS=$SOURCE_DIR/tests/sanitizers/valgrind.supp
LOG_DIR=$BUILD_DIR/memcheck
JOBS=${MEMCHECK_JOBS:-$(nproc)}
export LIBGL_ALWAYS_SOFTWARE=1
export LUMAPANE_STRESS_SECONDS=${LUMAPANE_STRESS_SECONDS:-2}
# llvmpipe's own threads only slow memcheck down (it serialises threads).
export LP_NUM_THREADS=${LP_NUM_THREADS:-1}

# executable (relative to the build directory), then optionally ":" and a
# gtest filter. Left out:
# - tests that count allocations with their own operator new, which memcheck
#   replaces with its own (glengine_allocation_tests, two queue tests);
# - one real-time test of the real condition that needs two threads to run at
#   once, which memcheck never does;
# - the demo's end-to-end and FFmpeg tests, which decode files and play them
#   for seconds of real time; the render and widget paths they take are
#   covered by the others.
TESTS=(
  "tests/plinth/plinth_objects_test"
  "tests/plinth/plinth_log_test"
  "tests/plinth/plinth_queue_test:-FastQueueTest.ReusesTheNodesConsumersHavePassed:FastQueueTest.FailedPushLeavesQueueAndElementUnchanged"
  "tests/plinth/plinth_platform_test:-RealSyncTest.OneNotifyWakesOneWaiterAndNeverASecondOne"
  "tests/platform/testplatform_tests"
  "tests/vrender/vrender_tests"
  "tests/vrender/vrender_thread_tests"
  "tests/glengine/glengine_logic_tests"
  "tests/glengine/glengine_pixel_tests"
  "tests/qtwidget/qtwidget_tests"
  "tests/qtwidget/qtwidget_road_tests"
  "tests/stress/stress_tests"
  "tests/fuzz/fuzz_regression_tests"
  "tests/examples/playerkit_tests"
)

if ! command -v valgrind >/dev/null; then
  echo "run-memcheck: valgrind is not installed (scripts/install-deps.sh)" >&2
  exit 2
fi
mkdir -p "$LOG_DIR"
rm -f "$LOG_DIR"/*.log

run_one() {
  local entry=$1 exe filter name
  exe=${entry%%:*}
  filter=""
  [[ $entry == *:* ]] && filter="--gtest_filter=${entry#*:}"
  # (the filter's own ":" separators stay in it: only the first one splits)
  name=$(basename "$exe")
  if [ ! -x "$exe" ]; then
    echo "MISSING $exe"
    return 1
  fi
  local started=$SECONDS
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --num-callers=40 \
    --child-silent-after-fork=yes \
    --suppressions="$SUPPRESSIONS" --log-file="$LOG_DIR/$name.log" \
    "./$exe" $filter >"$LOG_DIR/$name.out" 2>&1
  local code=$?
  local verdict=ok
  [ $code -eq 99 ] && verdict="MEMCHECK ERRORS"
  [ $code -ne 0 ] && [ $code -ne 99 ] && verdict="TEST FAILED ($code)"
  echo "$verdict $name $((SECONDS - started)) s: $(grep -h 'ERROR SUMMARY' "$LOG_DIR/$name.log" | sed 's/^==[0-9]*== //')"
  [ $code -eq 0 ]
}
export -f run_one
export SUPPRESSIONS LOG_DIR

started=$SECONDS
printf '%s\n' "${TESTS[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one "$@"' _ {} | tee "$LOG_DIR/summary.txt"
failures=$(grep -c -e '^MEMCHECK' -e '^TEST FAILED' -e '^MISSING' "$LOG_DIR/summary.txt")
echo "memcheck: ${#TESTS[@]} executables, $failures failing, $((SECONDS - started)) s (logs in $LOG_DIR)"
[ "$failures" -eq 0 ]
