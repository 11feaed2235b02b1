# What the package checks share; each sources it after set -euo pipefail.
# shellcheck shell=bash

# The failures found so far: fail notes one and says what failed, and the check goes on, so that
# one run shows every failure; each check ends with status 1 when it found any.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Makes a scratch directory of this run, named after what it holds, in $scratch; it is removed
# when the check ends.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/quilmark-$1.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# The compile commands of the program's own sources (the targets quilmark and quilmark_core) in
# the compile_commands.json file given, one a line; nothing when there is none.
program_compile_commands() {
  grep -E '"command": .*CMakeFiles/quilmark(_core)?\.dir/' "$1" || true
}
