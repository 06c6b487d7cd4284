#!/usr/bin/env bash
# Builds Quintrel and runs a sample program, or (with "test") builds it
# twice, plainly and under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test in both builds; the tests of the threaded library
# layers and of the HTTP server are also built and run under
# ThreadSanitizer. Installs missing Debian packages.
#
# The plain build makes only what a user runs: quintrel, markup-events, the
# function libraries and the CGI relay ZELRAY; "test" builds the rest (the
# test programs and the benchmarks). JOBS sets how many compile jobs and
# test processes run at once (default: the number of processors), as in
# "JOBS=4 ./build.sh test".
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build needs (its configuration looks for GoogleTest
# and Python even when no test is built; zqDB links unixODBC; the CGI relay
# is linked with musl's static C library, which starts it faster).
packages=(cmake ninja-build g++ libgtest-dev python3 pkg-config unixodbc-dev unixodbc musl-dev)
# Packages only the tests need: the markup oracles and the DTDs are test
# material, lighttpd runs the CGI relay in its tests, and curl is a client
# of the HTTP server's tests; the database tests run SQLite and PostgreSQL
# through their ODBC drivers (isql and sqlite3 are the peers of the zqDB
# benchmark); GNU parallel runs the README's commands for many documents;
# clang-format checks that the sources are formatted; man-db renders the
# manual page; fontconfig-config holds a DTD that the catalog recipe's
# cases read.
test_packages=(libsqliteodbc sqlite3 postgresql odbc-postgresql
               opensp libxml2-utils sgml-data docbook linuxdoc-tools
               lighttpd curl parallel clang-format man-db fontconfig-config)

# Another apt-get or dpkg (an unattended upgrade, say) may hold the package
# manager's lock; then this says so and tries again until the lock is free,
# instead of failing with apt-get's error.
apt_get() { # apt_get arguments...
  local sudo="" err waited=0
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  err=$(mktemp)
  while :; do
    if $sudo env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$err"; then
      cat "$err" >&2; rm -f "$err"; return 0
    fi
    if grep -q -e "Could not get lock" -e "Unable to acquire the dpkg frontend lock" \
         -e "Unable to lock" "$err"; then
      ((waited)) || echo "The package manager's lock is held by another program; waiting for it to be released..."
      waited=1
      sleep 5
      continue
    fi
    cat "$err" >&2; rm -f "$err"; return 1
  done
}

install_missing() { # install_missing package...
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    apt_get update -q
    apt_get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# ccache, where the machine has it, lets several checkouts share compiled
# objects; the build does not need it.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

build() { # build <dir> [cmake options...]
  local dir=$1; shift
  echo "=== Building $dir ($*)${targets:+: $targets}"
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

# What a user runs; zqDB is there only where unixODBC was found.
user_targets() { # user_targets <dir>
  local t=(quintrel markup-events zqbcd zqtl_fs ZQNETUTL ZQIOPROT ZQTCP ZELRAY)
  grep -q '^ODBC_LIBRARY:FILEPATH=/' "$1/CMakeCache.txt" && t+=(zqDB)
  echo "${t[*]}"
}

jobs=${JOBS:-$(nproc)}
case "$jobs" in
  ''|*[!0-9]*|0) echo "JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;;
esac
case "${1:-run}" in
  run)
    install_missing "${packages[@]}"
    cmake -S . -B build -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
    targets=$(user_targets build)
    build build -DCMAKE_BUILD_TYPE=Release
    echo "--- quintrel -s samples/hello.qtl"
    ./build/bin/quintrel -s samples/hello.qtl
    echo "--- quintrel -brief -s samples/memo.qtl samples/memo.xml"
    ./build/bin/quintrel -brief -s samples/memo.qtl samples/memo.xml
    ;;
  test)
    install_missing "${packages[@]}" "${test_packages[@]}"
    build build -DCMAKE_BUILD_TYPE=Release
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DQT_SANITIZE=ON
    # Only the code that runs on several threads is worth the third build.
    targets="qt_layers_thread_tests qt_httpd_server_tests ZQTCP_tests" build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_TSAN=ON
    status=0
    echo "=== Testing build (plain)"
    ctest --test-dir build -j "$jobs" --output-on-failure || status=1
    echo "=== Testing build-asan (AddressSanitizer and UndefinedBehaviorSanitizer)"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan -j "$jobs" --output-on-failure || status=1
    echo "=== Testing build-tsan (ThreadSanitizer, the tests labelled threads)"
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L threads --output-on-failure || status=1
    exit $status
    ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
