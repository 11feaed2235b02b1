#!/usr/bin/env bash
# Checks the hardening that a distribution builds programs with, on the built program:
#   check_hardening.sh BINARY COMPILE_COMMANDS FORTIFY
# BINARY must be a position-independent executable with full RELRO (a GNU_RELRO segment and
# immediate binding) that calls the stack protector's failure handler. The program's compile
# commands must use -fstack-protector-strong, and with FORTIFY=1 also -O2 (not -O3) and
# -D_FORTIFY_SOURCE at level 2 or 3 (the build's own 2, or the level that the flags given to the
# build chose). Every buffer size the program passes to the C library is known when it is
# compiled, so the fortified checks are made then and the binary has no __*_chk call to look for;
# the flag is therefore checked in the compile commands (and any __*_chk call is reported).
# Symbols are read from the dynamic symbol table, which a stripped binary keeps.
set -euo pipefail

binary=$1
commands=$2
fortify=$3
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "$0")/common.sh"
levels=()

header=$(readelf -hW "$binary")
segments=$(readelf -lW "$binary")
dynamic=$(readelf -dW "$binary")
symbols=$(readelf -W --dyn-syms "$binary")

grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "$binary is not a position-independent executable"
grep -q 'GNU_RELRO' <<<"$segments" || fail "$binary has no GNU_RELRO segment"
grep -Eq '\(FLAGS\)[[:space:]].*BIND_NOW|\(FLAGS_1\)[[:space:]].*NOW' <<<"$dynamic" ||
  fail "$binary does not bind every symbol at start (no BIND_NOW)"
grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$binary is not marked PIE in FLAGS_1"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "$binary calls no stack protector check"
fortified=$(awk '{ sub(/@.*/, "", $8); if ($8 ~ /^__.+_chk$/) print $8 }' <<<"$symbols" | sort -u)
if [[ -n $fortified ]]; then
  echo "fortified calls in $binary: $(tr '\n' ' ' <<<"$fortified")"
fi

program=$(program_compile_commands "$commands")
[[ -n $program ]] || fail "no compile command of the program in $commands"
while IFS= read -r command; do
  [[ -n $command ]] || continue
  source=$(grep -Eo '[^ ]+\.cpp"' <<<"$command" | tr -d '"')
  [[ $command == *" -fstack-protector-strong "* ]] || fail "$source: no -fstack-protector-strong"
  [[ $command =~ \ -fPI[CE]\  ]] || fail "$source: not position-independent"
  if [[ $fortify == 1 ]]; then
    [[ $command == *" -O2 "* ]] || fail "$source: not compiled with -O2"
    [[ $command != *" -O3 "* ]] || fail "$source: compiled with -O3"
    # The last definition counts, and nothing may undefine it afterwards.
    level=$(grep -Eo ' -D_FORTIFY_SOURCE=[^ ]*' <<<"$command" | tail -n 1 | cut -d= -f2)
    if [[ -z $level ]]; then
      fail "$source: no -D_FORTIFY_SOURCE"
    elif [[ $level != [23] ]]; then
      fail "$source: -D_FORTIFY_SOURCE=$level, not level 2 or 3"
    elif [[ ${command##*-D_FORTIFY_SOURCE=} == *-U_FORTIFY_SOURCE* ]]; then
      fail "$source: _FORTIFY_SOURCE undefined after its definition"
    fi
    levels+=("$level")
  fi
done <<<"$program"

if ((failures > 0)); then
  exit 1
fi
if [[ $fortify == 1 ]]; then
  fortify="$fortify (level $(printf '%s\n' "${levels[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'))"
fi
echo "hardening of $binary: PIE, full RELRO, stack protector, fortify=$fortify"
