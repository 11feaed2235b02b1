#!/usr/bin/env bash
# A build that a packager configures with flags of their own keeps them:
#   check_given_flags.sh CMAKE CPACK GENERATOR C_COMPILER CXX_COMPILER
# The source tree is configured and built in a scratch directory as a distribution would build
# it: CXXFLAGS (with the CPPFLAGS appended, as Debian's tools pass them) choose _FORTIFY_SOURCE
# level 3, and the maintainer is set. The program's compile commands must then carry level 3
# alone (no -U_FORTIFY_SOURCE, no level 2 of the build's own), the built program must pass
# check_hardening.sh, and the package that cpack makes must name the maintainer given.
set -euo pipefail

cmake=$1
cpack=$2
generator=$3
c_compiler=$4
cxx_compiler=$5
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$here/common.sh"
make_scratch flags
build=$scratch/build
maintainer="Pat Packager <pat@packager.example.org>"

if ! CXXFLAGS="-g -O2 -Wdate-time -D_FORTIFY_SOURCE=3" CFLAGS='' \
  "$cmake" -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" -DBUILD_TESTING=OFF \
  -DQUILMARK_PACKAGE_MAINTAINER="$maintainer" >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log" >&2
  echo "FAIL: configure" >&2
  exit 1
fi

commands=$build/compile_commands.json
program=$(program_compile_commands "$commands")
[[ -n $program ]] || fail "no compile command of the program in $commands"
while IFS= read -r command; do
  [[ -n $command ]] || continue
  source=$(grep -Eo '[^ ]+\.cpp"' <<<"$command" | tr -d '"')
  [[ $command == *" -D_FORTIFY_SOURCE=3 "* ]] || fail "$source: the given -D_FORTIFY_SOURCE=3 is lost"
  [[ $command != *"-D_FORTIFY_SOURCE=2"* ]] || fail "$source: -D_FORTIFY_SOURCE=2 added to the given level"
  [[ $command != *"-U_FORTIFY_SOURCE"* ]] || fail "$source: -U_FORTIFY_SOURCE added to the given level"
done <<<"$program"

if ! "$cmake" --build "$build" -j 4 >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log" >&2
  echo "FAIL: build" >&2
  exit 1
fi
bash "$here/check_hardening.sh" "$build/quilmark" "$commands" 1 || fail "the program built with level 3"

if "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  debs=("$scratch"/out/*.deb)
  given=$(dpkg-deb --field "${debs[0]}" Maintainer)
  [[ $given == "$maintainer" ]] || fail "Maintainer: '$given', not '$maintainer'"
else
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB"
fi

if ((failures > 0)); then
  exit 1
fi
echo "given flags kept: -D_FORTIFY_SOURCE=3 alone, Maintainer: $maintainer"
