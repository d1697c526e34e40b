#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build, once under AddressSanitizer + UndefinedBehaviorSanitizer; then builds
# the examples the way a user's project takes the library (an installed
# package found with find_package, and this checkout with add_subdirectory).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/deps.sh

# A throw-away MariaDB server for both runs, stopped however they end.
mariadb_dir=$PWD/build/mariadb-test-server
trap 'scripts/mariadb_test_server.sh stop "$mariadb_dir"' EXIT
scripts/mariadb_test_server.sh start "$mariadb_dir"
# shellcheck disable=SC1091
source "$mariadb_dir/env"

cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DTSDATA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Each example prints its rows as JSON with Ann's amount edited and saved.
check_examples() {
  local example out
  for example in quickstart dbf_table sqlite_query; do
    out=$("$1/$example")
    grep -qi '"amount":220.50' <<<"$out" || { echo "$1/$example printed:"; echo "$out"; exit 1; }
  done
}
rm -rf build/install
cmake --install build --prefix "$PWD/build/install"
cmake -S examples -B build/examples -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install"
cmake --build build/examples -j "$jobs"
check_examples build/examples
cmake -S examples -B build/examples-subdir -G Ninja -DTSDATA_SOURCE_DIR="$PWD"
cmake --build build/examples-subdir -j "$jobs"
check_examples build/examples-subdir
scripts/fuzz.sh
echo "all tests passed"
