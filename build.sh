#!/usr/bin/env bash
# Builds Quintrel and runs a sample program, or (with "test") builds it
# twice, plainly and under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test in both builds; the tests of the threaded library
# layers and of the HTTP server are also built and run under
# ThreadSanitizer. Installs missing Debian packages.
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build and the tests need; the markup oracles and the
# DTDs are test material, lighttpd runs the CGI relay in its tests, and curl
# is a client of the HTTP server's tests; the database tests run SQLite and
# PostgreSQL through their ODBC drivers (isql and sqlite3 are the peers of
# the zqDB benchmark).
packages=(cmake ninja-build g++ libgtest-dev python3 pkg-config
          unixodbc-dev unixodbc libsqliteodbc sqlite3 postgresql odbc-postgresql
          opensp libxml2-utils sgml-data docbook linuxdoc-tools
          lighttpd curl)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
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
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" ${targets:+--target $targets}
}

jobs=$(nproc)
install_missing
case "${1:-run}" in
  run)
    build build -DCMAKE_BUILD_TYPE=Release
    echo "--- quintrel -s samples/hello.qtl"
    ./build/bin/quintrel -s samples/hello.qtl
    echo "--- quintrel -brief -s samples/memo.qtl samples/memo.xml"
    ./build/bin/quintrel -brief -s samples/memo.qtl samples/memo.xml
    ;;
  test)
    build build -DCMAKE_BUILD_TYPE=Release
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DQT_SANITIZE=ON
    # Only the code that runs on several threads is worth the third build.
    targets="qt_layers_thread_tests qt_httpd_server_tests ZQTCP_tests" build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT_TSAN=ON
    status=0
    ctest --test-dir build -j "$jobs" --output-on-failure || status=1
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan -j "$jobs" --output-on-failure || status=1
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L threads --output-on-failure || status=1
    exit $status
    ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
