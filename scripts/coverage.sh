#!/usr/bin/env bash
# Line and branch coverage of the test suite and the fuzz targets' committed
# inputs, per folder. Builds with clang's source-based coverage into
# build-coverage/, runs ctest, then every fuzz target once over its seeds
# (fuzz/seeds/NAME, no fuzzing), merges the counts and prints a table for
# cab/, codecs/, writer/, extract/ and common/; the per-file report goes to
# build-coverage/coverage-files.txt. Run by hand: it takes a while (see
# fuzz/README.md).
#
#   bash scripts/coverage.sh            build, run, report
#   REPORT_ONLY=1 bash scripts/coverage.sh   report on the counts of the last run
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null

out=build-coverage
profiles=$out/profiles
folders=(cab codecs writer extract common)
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)

if [ -z "${REPORT_ONLY:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B $out -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCABIN_COVERAGE=ON \
    -DCABIN_BENCH=OFF >/dev/null
  ninja -C $out -j2
  rm -rf "$profiles"
  mkdir -p "$profiles"
  # %p: one file per process (the tests start the tools and the
  # self-extractor); %m keeps programs apart.
  export LLVM_PROFILE_FILE="$PWD/$profiles/%p-%m.profraw"
  # The instrumentation makes the stub larger and links the profile
  # runtime into it, and exports that runtime's names from the library:
  # the two tests that check those are left out here.
  ctest --test-dir $out -j2 --output-on-failure \
    -E 'StubIsSmallAndNeedsOnlyTheCLibrary|LibraryExportsOnlyPublicNames' >"$out/ctest.log" 2>&1 || {
    tail -40 "$out/ctest.log"
    echo "coverage: some tests failed; the report counts what ran" >&2
  }
  grep -E "tests passed|tests failed" "$out/ctest.log" || true
  for target in $out/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    seeds=fuzz/seeds/${name#fuzz_}
    [ -d "$seeds" ] || continue
    "$target" -runs=0 "$seeds" >"$out/$name.log" 2>&1 || {
      tail -20 "$out/$name.log"
      exit 1
    }
  done
  find "$profiles" -name '*.profraw' >"$out/profiles.txt"
  "$profdata" merge -sparse -f "$out/profiles.txt" -o "$out/coverage.profdata"
fi

# Every program and library that may have run: the first one named as
# such, the others with -object. llvm-cov warns of functions with
# mismatched data: functions of one name and different bodies in different
# programs (each fuzz target's entry point, the platform layer and its test
# doubles), none of them in the folders reported.
objects=()
while IFS= read -r f; do
  head -c4 "$f" | grep -q ELF || continue
  [ ${#objects[@]} -eq 0 ] && objects=("$f") || objects+=(-object "$f")
done < <(find $out -type f \( -perm -u+x -o -name '*.so*' \) ! -path '*/CMakeFiles/*' | sort)

"$cov" report -instr-profile="$out/coverage.profdata" "${objects[@]}" \
  "${folders[@]/#/$PWD/}" >"$out/coverage-files.txt"

# Sums the per-file rows by folder: lines are columns 8-9 (total, missed),
# branches 11-12.
awk -v root="$PWD/" -v order="${folders[*]}" '
  $1 ~ /\.(cc|h)$/ && NF >= 13 {
    path = $1
    sub(root, "", path)
    split(path, part, "/")
    folder = part[1]
    lines[folder] += $8; linesMissed[folder] += $9
    branches[folder] += $11; branchesMissed[folder] += $12
  }
  END {
    printf "%-10s %8s %8s %8s %10s %8s %8s\n", "folder", "lines", "missed", "cover", "branches", "missed", "cover"
    n = split(order, names, " ")
    for (i = 1; i <= n; i++) {
      f = names[i]
      if (!(f in lines)) continue
      lc = lines[f] ? 100 * (lines[f] - linesMissed[f]) / lines[f] : 0
      bc = branches[f] ? 100 * (branches[f] - branchesMissed[f]) / branches[f] : 0
      printf "%-10s %8d %8d %7.1f%% %10d %8d %7.1f%%\n", f "/", lines[f], linesMissed[f], lc, branches[f], branchesMissed[f], bc
    }
  }' "$out/coverage-files.txt"
echo "coverage: per-file figures in $out/coverage-files.txt"
