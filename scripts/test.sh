#!/usr/bin/env bash
# Installs what the tests need (as root, with apt-get), builds Quilmark and runs every test: once in
# a release build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libgtest-dev libvterm-dev)
# The manual page check needs groff; the Debian package test needs dpkg-shlibdeps (dpkg-dev) and
# file, with which cpack finds the package's dependencies.
packages+=(groff-base dpkg-dev file)
# The fuzz targets need libFuzzer, which comes with the runtime libraries of clang's version.
if command -v clang++ >/dev/null; then
  packages+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
fi
missing=()
if command -v dpkg-query >/dev/null; then
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$package")
    fi
  done
fi
if ((${#missing[@]} > 0)); then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null
  else
    echo "The tests need these packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILMARK_WERROR=ON
cmake --build build/release -j "$jobs"
# The program needs no C++ runtime library at run time.
if ldd build/release/quilmark | grep -q 'libstdc++'; then
  echo "build/release/quilmark needs libstdc++ at run time" >&2
  exit 1
fi
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILMARK_WERROR=ON -DQUILMARK_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
