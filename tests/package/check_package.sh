#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree and checks what it installs:
#   check_package.sh CPACK BUILD_DIR RUN_TEST
# cpack writes into a scratch directory of this run only, so that runs in parallel (ctest -j, or
# another build tree) do not meet. The package is unpacked with dpkg-deb into a scratch root, its
# control fields and files are checked, and RUN_TEST (a GoogleTest program) runs the unpacked
# program, named in QUILMARK_PACKAGED_BINARY, in a pseudo-terminal.
set -euo pipefail

cpack=$1
build=$2
run_test=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quilmark-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi

deb=$scratch/out/quilmark_1.0_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: no $(basename "$deb") in: $(ls "$scratch/out")" >&2
  exit 1
fi

field() {
  dpkg-deb --field "$deb" "$1"
}
[[ $(field Package) == quilmark ]] || fail "Package: $(field Package)"
[[ $(field Version) == 1.0 ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == $(dpkg --print-architecture) ]] || fail "Architecture: $(field Architecture)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer field"
[[ -n $(field Description) ]] || fail "no Description field"
depends=$(field Depends)
[[ $depends =~ (^|,[[:space:]]*)libc6([[:space:]]|,|$) ]] || fail "Depends does not name libc6: '$depends'"

# Every file lies under /usr; nothing of the build tree comes along.
contents=$(dpkg-deb --contents "$deb")
outside=$(awk '{ print $6 }' <<<"$contents" | grep -Ev '^\./(usr(/.*)?)?$' || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/quilmark
[[ -f $program && -x $program ]] || fail "no executable usr/bin/quilmark"
page=$root/usr/share/man/man1/quilmark.1
if [[ -f $page.gz ]]; then
  gzip -dc "$page.gz" | cmp -s - "$source_dir/man/quilmark.1" || fail "usr/share/man/man1/quilmark.1.gz differs from man/quilmark.1"
elif [[ -f $page ]]; then
  cmp -s "$page" "$source_dir/man/quilmark.1" || fail "usr/share/man/man1/quilmark.1 differs from man/quilmark.1"
else
  fail "no usr/share/man/man1/quilmark.1 (or .gz)"
fi

if [[ -x $program ]]; then
  QUILMARK_PACKAGED_BINARY=$program "$run_test" || fail "the unpacked program"
fi

if ((failures > 0)); then
  echo "control fields:" >&2
  dpkg-deb --field "$deb" >&2
  echo "contents:" >&2
  echo "$contents" >&2
  exit 1
fi
echo "$(basename "$deb"): Depends: $depends"
