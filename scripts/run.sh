#!/usr/bin/env bash
# Builds the library and the example CGI program, and runs it on the embedded
# default: the response a web server would send for one request.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target app_example_cgi >&2
exec build/bin/example_cgi "$@"
