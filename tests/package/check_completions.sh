#!/usr/bin/env bash
# Checks that an installed tree holds the shell completions where each shell looks, and that each
# shell loads them from there and completes the options and command letters:
#   check_completions.sh ROOT PREFIX ZSH_FOLDER
# ROOT is the tree that the install went into (DESTDIR, or a package unpacked), PREFIX the prefix
# it was installed under (/usr/local or /usr), ZSH_FOLDER the folder of zsh's completions there
# (site-functions or vendor-completions). bash and fish are pointed at ROOT through XDG_DATA_DIRS,
# as they look there; zsh's folder is checked to be one of the zsh's own fpath.
set -euo pipefail

root=$1
prefix=$2
zsh_folder=$3
share=$root$prefix/share
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname "$0")/common.sh"

for file in bash-completion/completions/quilmark fish/vendor_completions.d/quilmark.fish \
  "zsh/$zsh_folder/_quilmark"; do
  [[ -f $share/$file ]] || fail "no $prefix/share/$file"
done

# bash, through bash-completion's own loader.
bash_completion=/usr/share/bash-completion/bash_completion
bash_says=$(XDG_DATA_DIRS=$share bash --norc --noprofile -c '
  source "$1"
  __load_completion quilmark || exit 1
  complete() { :; }
  ask() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quilmark; echo "[${COMPREPLY[*]}]"; }
  ask quilmark --c
  ask quilmark -
  ask quilmark ""
  ask quilmark --add --c
  ask quilmark N --a' bash "$bash_completion" 2>&1) || fail "bash does not load the completion: $bash_says"
expected_bash=$'[--count]\n[--add --list --count --quiet -q --help -h --version -V]\n[N S P V]\n[]\n[]'
[[ $bash_says == "$expected_bash" ]] || fail "bash completes: $(printf '%q' "$bash_says")"

# zsh: the folder is on the zsh's own search path, and compinit there finds the function.
zsh_path=$(zsh -f -c 'print -l $fpath')
grep -qxF "$prefix/share/zsh/$zsh_folder" <<<"$zsh_path" ||
  fail "$prefix/share/zsh/$zsh_folder is not on zsh's fpath"
zsh_says=$(zsh -f -c '
  fpath=("$1" $fpath)
  autoload -Uz compinit && compinit -u -D
  print -r -- $_comps[quilmark]
  autoload +X _quilmark && print loaded' zsh "$share/zsh/$zsh_folder" 2>&1) ||
  fail "zsh does not load the completion: $zsh_says"
[[ $zsh_says == $'_quilmark\nloaded' ]] || fail "zsh: $zsh_says"

# fish, which answers completions itself with complete -C, for a command that it finds on the
# PATH: the installed program; with a home of its own, so that no user's configuration takes
# part.
make_scratch fish
home=$scratch
fish_says=$(PATH=$root$prefix/bin:$PATH HOME=$home XDG_CONFIG_HOME=$home XDG_DATA_HOME=$home XDG_DATA_DIRS=$share fish -c '
  complete -C "quilmark --c"
  complete -C "quilmark "
  complete -C "quilmark --add x --"
  complete -C "quilmark N --a"' </dev/null 2>&1) || fail "fish: $fish_says"
expected_fish=$'--count\tWrite the number of pending messages
N\tType a new message on the entry form
P\tPrint the pending message
S\tOpen the setup menu
V\tShow the version screen'
[[ $fish_says == "$expected_fish" ]] || fail "fish completes: $(printf '%q' "$fish_says")"

if ((failures > 0)); then
  exit 1
fi
echo "completions under $prefix: bash, zsh ($zsh_folder) and fish load them"
