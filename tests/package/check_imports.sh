#!/usr/bin/env bash
# Checks that the program imports no library function beyond the few it needs: each one is looked
# up at every start, and on Linux the program's system calls all go through syscall().
#   check_imports.sh BINARY
set -euo pipefail

binary=$1
allowed=(
  __libc_start_main __cxa_finalize __gmon_start__ _ITM_deregisterTMCloneTable
  _ITM_registerTMCloneTable # the C start-up files' own
  __stack_chk_fail          # the stack protector
  syscall __errno_location  # every system call, and its error
  sigaction                 # a handler needs the library's return from a signal
  strerrordesc_np           # the system's reason, in plain words, after a failure
)
imports=$(readelf -W --dyn-syms "$binary" | awk '$7 == "UND" { sub(/@.*/, "", $8); if ($8 != "") print $8 }' | sort -u)
extra=()
for name in $imports; do
  found=0
  for known in "${allowed[@]}"; do
    [[ $name == "$known" ]] && found=1
  done
  ((found)) || extra+=("$name")
done
if ((${#extra[@]} > 0)); then
  echo "FAIL: $binary imports ${extra[*]}; each import costs its lookup at every start" >&2
  exit 1
fi
echo "imports of $binary: $(tr '\n' ' ' <<<"$imports")"
