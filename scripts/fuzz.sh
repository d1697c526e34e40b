#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ and runs each one for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]   SECONDS per target (default 30),
#                                           every target unless some are named
#
# New inputs the fuzzer finds go to build-fuzz/fuzz-runs/<target>/corpus, so
# the tree's seeds stay small and a longer run later starts from them. A
# crash, a leak, a hang past 30 s or an input that eats memory fails the
# script, and the input that did it is kept in build-fuzz/fuzz-runs/<target>/
# and named in the message.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift $(($# > 0 ? 1 : 0))
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DTSDATA_BUILD_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTSDATA_BUILD_TESTS=OFF -DTSDATA_BUILD_BENCHMARKS=OFF -DTSDATA_BUILD_APPS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

for name in "${targets[@]}"; do
  seeds=fuzz/corpus/$name
  [[ -d $seeds ]] || { echo "fuzz target $name has no seed corpus in $seeds" >&2; exit 1; }
  run=$build/fuzz-runs/$name
  mkdir -p "$run/corpus"
  echo "fuzzing $name for ${seconds}s"
  if ! "$build/fuzz/fuzz_$name" "$run/corpus" "$seeds" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -artifact_prefix="$run/" -print_final_stats=1 >"$run/log" 2>&1; then
    tail -n 60 "$run/log" >&2
    kept=$(sed -n 's/^.*Test unit written to //p' "$run/log" | tr '\n' ' ')
    echo "fuzz target $name failed; the input is kept: ${kept:-none was written, see $run/log}" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added):' "$run/log" | tr '\n' ' '
  echo
done
