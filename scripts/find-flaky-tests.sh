#!/usr/bin/env bash
# Looks for tests that fail by chance: runs the whole suite several times in a row, then each test
# that failed in any of those runs many times alone, and prints what failed how often. It takes a
# while (20 runs of the suite), so scripts/test.sh does not run it.
#
#   scripts/find-flaky-tests.sh [-n RUNS] [-j JOBS] [-r REPEATS] [BUILD_DIR]
#
# RUNS runs of the suite (20), JOBS tests at a time (8 on 8 cores or more, else the cores, at least
# 2), each failed test REPEATS times alone (100). BUILD_DIR is a built tree, taken as it is; without
# one, build/release is configured and built first. The output of every run is kept in a folder
# that the summary names. The status is 0 when no test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
runs=20
jobs=$((cores >= 8 ? 8 : (cores > 2 ? cores : 2)))
repeats=100
while getopts n:j:r: option; do
  case $option in
    n) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    r) repeats=$OPTARG ;;
    *)
      echo "usage: $0 [-n RUNS] [-j JOBS] [-r REPEATS] [BUILD_DIR]" >&2
      exit 64
      ;;
  esac
done
shift $((OPTIND - 1))

build=${1:-build/release}
if (($# == 0)); then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILMARK_WERROR=ON \
    -DQUILMARK_REQUIRE_TESTS=ON >/dev/null
  cmake --build "$build" -j "$cores" >/dev/null
fi
logs=$(mktemp -d "${TMPDIR:-/tmp}/quilmark-flaky-XXXXXX")
failed_list=$build/Testing/Temporary/LastTestsFailed.log

# The suite's runs: how many of them each test failed in.
declare -A failures=()
for ((run = 1; run <= runs; run++)); do
  if ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$logs/suite-$run.log" 2>&1; then
    echo "suite run $run of $runs: passed"
    continue
  fi
  if [[ ! -s $failed_list ]]; then
    echo "suite run $run of $runs: ctest failed without a failed test, see $logs/suite-$run.log" >&2
    exit 1
  fi
  mapfile -t names < <(cut -d: -f2- "$failed_list")
  echo "suite run $run of $runs: failed: ${names[*]}"
  for name in "${names[@]}"; do failures[$name]=$((${failures[$name]:-0} + 1)); done
done

# Each test that failed, alone, until it fails or has passed REPEATS times.
echo
echo "Summary: $runs runs of the whole suite at -j$jobs; logs in $logs"
((${#failures[@]} > 0)) || {
  echo "no test failed"
  exit 0
}
for name in $(printf '%s\n' "${!failures[@]}" | sort); do
  log=$logs/alone-$name.log
  if ctest --test-dir "$build" --output-on-failure --repeat "until-fail:$repeats" \
    -R "^${name//./\\.}\$" >"$log" 2>&1; then
    alone="passed $repeats runs alone"
  else
    alone="failed alone within $repeats runs, see $log"
  fi
  echo "  $name: failed in ${failures[$name]} of $runs suite runs; $alone"
done
exit 1
