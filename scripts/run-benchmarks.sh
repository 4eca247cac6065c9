#!/usr/bin/env bash
# Runs every benchmark executable of a build tree (bench/**/*_bench) and
# prints its output. Run it from the build directory; arguments are passed to
# every benchmark (e.g. --benchmark_repetitions=5).
set -uo pipefail

if [ ! -d bench ]; then
  echo "run-benchmarks.sh: no bench/ here; run it from a build directory" >&2
  exit 1
fi

mapfile -t benches < <(find bench -type f -executable -name '*_bench' | sort)
if [ ${#benches[@]} -eq 0 ]; then
  echo "run-benchmarks.sh: no benchmarks built (is Google Benchmark installed?)" >&2
  exit 1
fi

status=0
for b in "${benches[@]}"; do
  echo "=== $b"
  if ! "./$b" "$@"; then
    echo "run-benchmarks.sh: $b failed" >&2
    status=1
  fi
  echo
done
exit $status
