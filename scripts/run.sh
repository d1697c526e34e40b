#!/usr/bin/env bash
# Builds the library and the example web program only, and answers one
# request without a web server: the default one, or the query string given as
# the first argument. The response goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target app_example_cgi >&2
exec build/bin/example_cgi "$@"
