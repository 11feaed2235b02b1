#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree and checks what it installs:
#   check_package.sh CPACK BUILD_DIR RUN_TEST FORTIFY VERSION MAINTAINER
# cpack writes into a scratch directory of this run only, so that runs in parallel (ctest -j, or
# another build tree) do not meet. The package is unpacked with dpkg-deb into a scratch root, its
# control fields and files are checked against Debian policy, the unpacked program is checked for
# hardening (check_hardening.sh with FORTIFY) and RUN_TEST (a GoogleTest program) runs it, named in
# QUILMARK_PACKAGED_BINARY, in a pseudo-terminal. VERSION is the project's version and MAINTAINER
# the one the build was configured with. When lintian is installed, any error or warning of it
# fails the check.
set -euo pipefail

cpack=$1
build=$2
run_test=$3
fortify=$4
version=$5
maintainer=$6
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$here/common.sh"
make_scratch package

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi

# The version carries a Debian revision, and the file is named after it.
arch=$(dpkg --print-architecture)
debs=("$scratch"/out/*.deb)
if [[ ${#debs[@]} != 1 || ! -f ${debs[0]} ]]; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: not one package in: $(ls "$scratch/out")" >&2
  exit 1
fi
deb=${debs[0]}

field() {
  dpkg-deb --field "$deb" "$1"
}
package_version=$(field Version)
[[ $package_version =~ ^${version//./\\.}-[1-9][0-9]*$ ]] ||
  fail "Version: '$package_version', not $version with a Debian revision"
[[ $(basename "$deb") == "quilmark_${package_version}_$arch.deb" ]] ||
  fail "package file $(basename "$deb"), not quilmark_${package_version}_$arch.deb"
[[ $(field Package) == quilmark ]] || fail "Package: $(field Package)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) == "$maintainer" ]] || fail "Maintainer: '$(field Maintainer)', not '$maintainer'"
description=$(field Description)
[[ -n $description ]] || fail "no Description field"
long_lines=$(tail -n +2 <<<"$description" | awk 'length($0) > 80' || true)
[[ -z $long_lines ]] || fail "long description lines over 80 characters: $long_lines"
depends=$(field Depends)
[[ $depends =~ (^|,[[:space:]]*)libc6([[:space:]]|,|$) ]] || fail "Depends does not name libc6: '$depends'"

# Every file lies under /usr; nothing of the build tree comes along.
contents=$(dpkg-deb --contents "$deb")
outside=$(awk '{ print $6 }' <<<"$contents" | grep -Ev '^\./(usr(/.*)?)?$' || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"

root=$scratch/root
dpkg-deb -x "$deb" "$root"

# The program: executable, stripped, hardened, and of the project's version.
program=$root/usr/bin/quilmark
if [[ -f $program && -x $program ]]; then
  if readelf -SW "$program" | grep -Eq '[[:space:]]\.(symtab|debug_[a-z]+)[[:space:]]'; then
    fail "usr/bin/quilmark is not stripped"
  fi
  bash "$here/check_hardening.sh" "$program" "$build/compile_commands.json" "$fortify" ||
    fail "usr/bin/quilmark is not hardened"
  answer=$("$program" --version </dev/null) || fail "usr/bin/quilmark --version: status $?"
  [[ $answer == "quilmark $version" ]] || fail "usr/bin/quilmark --version: '$answer'"
else
  fail "no executable usr/bin/quilmark"
fi

# Compressed as Debian asks: gzip -9n of the source, byte for byte.
compressed() {
  local packaged=$root/$1 source=$2
  if [[ ! -f $packaged ]]; then
    fail "no $1"
  elif ! gzip -9n -c "$source" | cmp -s - "$packaged"; then
    fail "$1 is not gzip -9n of $(basename "$source")"
  fi
}
doc=usr/share/doc/quilmark
compressed usr/share/man/man1/quilmark.1.gz "$source_dir/man/quilmark.1"
compressed "$doc/changelog.gz" "$source_dir/CHANGELOG.md"
[[ ! -e $root/usr/share/man/man1/quilmark.1 ]] || fail "an uncompressed usr/share/man/man1/quilmark.1"

# The Debian change log names this revision and the maintainer.
if [[ -f $root/$doc/changelog.Debian.gz ]]; then
  entry=$(gzip -dc "$root/$doc/changelog.Debian.gz")
  [[ $(head -n 1 <<<"$entry") == "quilmark ($package_version) unstable; urgency=medium" ]] ||
    fail "$doc/changelog.Debian.gz begins: $(head -n 1 <<<"$entry")"
  grep -qF -- " -- $maintainer  " <<<"$entry" ||
    fail "$doc/changelog.Debian.gz is not signed by $maintainer"
else
  fail "no $doc/changelog.Debian.gz"
fi

# The copyright file in the machine-readable format, with the licence text of LICENSE.
copyright=$root/$doc/copyright
if [[ -f $copyright ]]; then
  [[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "$doc/copyright: not the machine-readable format"
  grep -qx 'Files: \*' "$copyright" || fail "$doc/copyright: no 'Files: *' paragraph"
  grep -qx 'Copyright: .*The Quilmark developers' "$copyright" || fail "$doc/copyright: no Copyright field"
  # The licence paragraph, undone from its field form, is the permission text of LICENSE.
  licence=$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
  expected=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")
  [[ -n $licence && $licence == "$expected" ]] || fail "$doc/copyright: the Expat licence differs from LICENSE"
else
  fail "no $doc/copyright"
fi

# The shell completions where each shell looks for a package's, and the lintian override.
bash "$here/check_completions.sh" "$root" /usr vendor-completions || fail "the completions"
[[ -f $root/usr/share/lintian/overrides/quilmark ]] || fail "no usr/share/lintian/overrides/quilmark"

if [[ -x $program ]]; then
  QUILMARK_PACKAGED_BINARY=$program "$run_test" || fail "the unpacked program"
fi

# Debian policy as lintian sees it: any error or warning fails (information is shown).
if command -v lintian >/dev/null; then
  status=0
  report=$(lintian --display-info --show-overrides "$deb" 2>&1) || status=$?
  echo "lintian $(basename "$deb"):"
  echo "${report:-(nothing)}"
  if ((status != 0)) || grep -Eq '^[EW]: ' <<<"$report"; then
    fail "lintian found errors or warnings (status $status)"
  fi
else
  echo "lintian is not installed: the package was not checked with it (apt-get install lintian)"
fi

if ((failures > 0)); then
  echo "control fields:" >&2
  dpkg-deb --field "$deb" >&2
  echo "contents:" >&2
  echo "$contents" >&2
  exit 1
fi
echo "$(basename "$deb"): Depends: $depends"
