#!/usr/bin/env bash
# Sets everything up, checks every include against the folder rule, runs
# the test suite, checks the library and the Debian package as a user gets
# them, then a short run of every fuzz target under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the extraction's threads under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bash scripts/check-includes.sh

ctest --test-dir build --output-on-failure -j2

bash scripts/package-check.sh

FUZZ_SECONDS=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCABIN_FUZZ=ON >/dev/null
targets=$(for f in fuzz/fuzz_*.cc; do basename "$f" .cc; done)
# shellcheck disable=SC2086
ninja -C build-fuzz $targets
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=fuzz/seeds/${name#fuzz_}
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  # fuzz/NAME.options: the target's own libFuzzer flags (e.g. -max_len).
  options=()
  if [ -f "fuzz/$name.options" ]; then
    read -r -a options <<<"$(grep -v '^#' "fuzz/$name.options" | tr '\n' ' ')"
  fi
  echo "fuzz: $name for ${FUZZ_SECONDS}s ${options[*]}"
  "$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 "${options[@]}" "$corpus" 2>"$corpus.log" \
    || { tail -50 "$corpus.log"; exit 1; }
  grep -E '^(#[0-9]+ +DONE|Done)' "$corpus.log" | tail -1 || true
  rm -rf "$corpus" "$corpus.log"
done
echo "fuzz: all targets clean"

# The extraction's threads under ThreadSanitizer: the self-extractor's
# worker and its threads (intact, damaged and cancelled payloads, in
# process) and `cabin test`/`extract -j 4` (many folders under a low
# descriptor limit, a full file system, a damaged folder). A report ends
# the program with status 66, which fails the test.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
ninja -C build-tsan tests/test_sfx_run tests/test_cabin
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
build-tsan/tests/test_sfx_run --gtest_brief=1
build-tsan/tests/test_cabin --gtest_brief=1 \
  --gtest_filter='Cabin.ThreadsHold*:Cabin.ShortOfSpace*:Cabin.DamagedFolder*'
echo "tsan: extraction threads clean"
