#!/usr/bin/env bash
# Installs what the tests need (with apt-get: as root, or through sudo), builds Quilmark and runs
# every test: once in a release build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# and once in a build whose system calls go through the C library's own functions; then fuzzes.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libutf8proc-dev libgtest-dev libvterm-dev)
# The manual page checks need groff and mandoc; the Debian package test needs dpkg-shlibdeps
# (dpkg-dev) and file, with which cpack finds the package's dependencies.
packages+=(groff-base mandoc dpkg-dev file)
# Formatting and lint checks of the sources; strace injects faults into the program's system calls;
# setfacl gives the message file an ACL for the store's tests.
packages+=(clang-format clang-tidy strace acl)
# The package test checks the Debian package with lintian; the install tests load the shell
# completions in each shell.
packages+=(lintian bash-completion zsh fish)
# The second terminal of the end-to-end tests, beside libvterm: tmux, which people use, and whose
# columns are the C library's.
packages+=(tmux)
# The printer test prints through a CUPS scheduler of its own (cupsd), with lpadmin and lp.
packages+=(cups cups-client)
# The set-up test logs in through an sshd of its own (sshd -i, started by ssh for each connection),
# copies with scp, makes and removes a user (useradd, userdel) and reads a tmux status line (tmux,
# above).
packages+=(openssh-server openssh-client passwd)
# The fuzz targets are built with clang and need libFuzzer, which comes with the runtime libraries
# of clang's version (libclang-rt-N-dev, looked for once clang is there).
packages+=(clang)

# Installs those of the packages given that are missing: with apt-get as root (as CI runs this),
# through sudo as another user (which may ask for the password).
install_missing() {
  command -v dpkg-query >/dev/null || return 0
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} > 0)) || return 0
  local as_root=()
  if [[ $(id -u) != 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "The tests need these packages: ${missing[*]}" >&2
      echo "Install them as root with: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update -qq
  # The tests run the daemons they need themselves (cupsd, sshd): no package's service is started
  # by its install. Where the machine has no policy of its own on that, one that refuses every
  # start stands for the time of the install.
  local policy=/usr/sbin/policy-rc.d made_policy=0 status=0
  if [[ ! -e $policy ]]; then
    # shellcheck disable=SC2016 # the policy file is the script's first argument
    "${as_root[@]}" sh -c 'printf "#!/bin/sh\nexit 101\n" >"$1" && chmod 755 "$1"' sh "$policy"
    made_policy=1
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
    </dev/null || status=$?
  if ((made_policy)); then
    "${as_root[@]}" rm -f "$policy"
  fi
  return "$status"
}
install_missing "${packages[@]}"
if command -v clang++ >/dev/null; then
  install_missing "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi

jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILMARK_WERROR=ON -DQUILMARK_REQUIRE_TESTS=ON
cmake --build build/release -j "$jobs"
# The program needs no C++ runtime library at run time.
if ldd build/release/quilmark | grep -q 'libstdc++'; then
  echo "build/release/quilmark needs libstdc++ at run time" >&2
  exit 1
fi
ctest --test-dir build/release --output-on-failure -j "$jobs"

# Every source file is formatted as .clang-format says, and clang-tidy finds nothing in the program.
sources=$(find src tests bench -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort)
# shellcheck disable=SC2086 # one word a file
clang-format --dry-run -Werror $sources
find src -name '*.cpp' -print0 | xargs -0 -P "$jobs" -n 1 \
  clang-tidy -p build/release --quiet --warnings-as-errors='*' 2>&1 |
  { grep -v '^[0-9]* warnings generated\.$' || true; }

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILMARK_WERROR=ON -DQUILMARK_SANITIZE=ON -DQUILMARK_REQUIRE_TESTS=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# The C library's branch of the system calls (src/base/system.h), the one that other systems build.
cmake -S . -B build/libc -DCMAKE_BUILD_TYPE=Release -DQUILMARK_WERROR=ON -DQUILMARK_LIBC_SYSTEM_CALLS=ON -DQUILMARK_REQUIRE_TESTS=ON
cmake --build build/libc -j "$jobs"
ctest --test-dir build/libc --output-on-failure -j "$jobs"

# Fuzzes the parsers of outside input (message file, the screen it gives, key bytes, command line)
# for 30 seconds each in a clang build of its own, on copies of the seed corpora; a crash, leak,
# hang or sanitizer report fails the run and leaves the input that caused it in build/fuzz/artifacts.
if command -v clang++ >/dev/null && command -v clang >/dev/null; then
  cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DQUILMARK_FUZZ=ON -DBUILD_TESTING=OFF
  cmake --build build/fuzz -j "$jobs"
  fuzz_work=$(mktemp -d)
  trap 'rm -rf "$fuzz_work"' EXIT
  mkdir -p build/fuzz/artifacts
  fuzz_targets=(store_fuzz screen_fuzz keys_fuzz params_fuzz)
  fuzz_pids=()
  for target in "${fuzz_targets[@]}"; do
    cp -r "tests/fuzz/corpus/$target" "$fuzz_work/$target"
    TMPDIR=$fuzz_work "build/fuzz/tests/fuzz/$target" -max_total_time=30 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$PWD/build/fuzz/artifacts/$target-" "$fuzz_work/$target" \
      >"$fuzz_work/$target.log" 2>&1 </dev/null &
    fuzz_pids+=($!)
  done
  fuzz_failed=()
  for i in "${!fuzz_targets[@]}"; do
    target=${fuzz_targets[$i]}
    if wait "${fuzz_pids[$i]}"; then
      echo "$target: $(grep -m1 '^Done ' "$fuzz_work/$target.log" || echo "done")"
    else
      fuzz_failed+=("$target")
      echo "$target failed:" >&2
      tail -n 80 "$fuzz_work/$target.log" >&2
    fi
  done
  if ((${#fuzz_failed[@]} > 0)); then
    echo "Fuzzing found faults in: ${fuzz_failed[*]} (inputs in build/fuzz/artifacts)" >&2
    exit 1
  fi
else
  echo "clang and clang++ not both found: skipping the fuzz targets (tests/fuzz)" >&2
fi
