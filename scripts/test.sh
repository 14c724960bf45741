#!/usr/bin/env bash
# Installs what is missing, builds the client with its test settings, and runs every test:
# the unit and end-to-end tests (ctest), the page tests (Vitest), a short fuzzing run and the
# unit tests again under ThreadSanitizer. The builds are the presets of CMakePresets.json:
# "test" (loopback test settings), "fuzz" and "tsan".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/node_path.sh

jobs=$(nproc)
cmake --preset test
cmake --build --preset test -j "$jobs"

(cd pages && npm test)

# Fuzz targets, built with clang's libFuzzer and sanitizers, each for a short fixed time.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in build-fuzz/fuzz/*/fuzz_*; do
  [ -x "$target" ] || continue
  corpus="fuzz/$(basename "$(dirname "$target")")/corpus"
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  # Seeds too large to keep in the repository: page input near the 1 MiB input bound, nested
  # far deeper than the shell accepts.
  [ -x "fuzz/$(basename "$(dirname "$target")")/large_seeds.py" ] &&
    /usr/bin/python3 "fuzz/$(basename "$(dirname "$target")")/large_seeds.py" "$work"
  echo "fuzzing $(basename "$target") for ${FUZZ_SECONDS:-20}s"
  "$target" -max_len=1048576 -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "$work" >"$work.log" 2>&1 || {
    tail -n 40 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done

ctest --preset test -j "$jobs"

# The unit tests again under ThreadSanitizer; any report ends its test with status 66 and so
# fails the run (the options and suppressions are the "tsan" test preset's).
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
