#!/usr/bin/env bash
# Builds the library and runs the example CGI program on the embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
cmake -S . -B build -G Ninja >/dev/null
cmake --build build >&2
exec build/bin/example_cgi "$@"
