#!/usr/bin/env bash
# Installs a built tree as a plain cmake --install does, under /usr/local in a scratch DESTDIR, and
# checks what it holds: the program, its manual page and documents, the shell completions where
# each shell looks (check_completions.sh), and none of the Debian package's own files.
#   check_install.sh CMAKE BUILD_DIR
set -euo pipefail

cmake=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$here/common.sh"
make_scratch install
# The install goes into destdir; its log beside it, so that destdir holds only what was installed.
destdir=$scratch/destdir

DESTDIR=$destdir "$cmake" --install "$build" --prefix /usr/local >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; exit 1; }
root=$destdir/usr/local

for file in bin/quilmark share/man/man1/quilmark.1.gz share/doc/quilmark/copyright \
  share/doc/quilmark/changelog.gz; do
  [[ -f $root/$file ]] || fail "no /usr/local/$file"
done
for file in share/doc/quilmark/changelog.Debian.gz share/lintian share/zsh/vendor-completions; do
  [[ ! -e $root/$file ]] || fail "the Debian package's /usr/local/$file in a plain install"
done
outside=$(cd "$destdir" && find . -mindepth 1 -not -path './usr' -not -path './usr/local' \
  -not -path './usr/local/*')
[[ -z $outside ]] || fail "installed outside /usr/local: $outside"

bash "$here/check_completions.sh" "$destdir" /usr/local site-functions || fail "the completions"

if ((failures > 0)); then
  (cd "$destdir" && find . -type f) >&2
  exit 1
fi
echo "a plain install under /usr/local: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"
