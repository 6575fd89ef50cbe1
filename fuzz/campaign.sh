#!/usr/bin/env bash
# A long fuzzing campaign: every target (or those named) runs from its
# committed seeds until it has used CPU_SECONDS of processor time (default
# one hour), JOBS targets at a time, at the lowest priority so that other
# work on the machine goes first. Each target is stopped with SIGINT once
# its own processor time reaches the budget, whatever the wall time, so a
# busy machine makes the campaign longer, not smaller.
#
#   bash fuzz/campaign.sh [-b BUILD] [-o OUT] [-c CPU_SECONDS] [-j JOBS] [TARGET...]
#
# BUILD is a fuzz build (default build-fuzz, made as scripts/test.sh makes
# it); OUT keeps each target's grown corpus, log and any crash (default
# fuzz-campaign/). At the end it prints one table row per target: processor
# and wall time, inputs run, inputs per CPU second, coverage (libFuzzer's
# edges and features), corpus size, and what was found.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz out=fuzz-campaign cpu=3600 jobs=2
while getopts "b:o:c:j:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    c) cpu=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "campaign: no fuzz targets in $build/fuzz" >&2; exit 2; }
mkdir -p "$out"
ticks=$(getconf CLK_TCK)

# Processor seconds a process has used so far (user and system).
cpu_of() { awk -v t="$ticks" '{ print int(($14 + $15) / t) }' "/proc/$1/stat" 2>/dev/null || echo 0; }

run_one() {   # NAME
  local name=$1 dir=$out/$1 options=()
  mkdir -p "$dir/corpus" "$dir/found"
  local seeds=fuzz/seeds/${name#fuzz_}
  [ -d "$seeds" ] && cp -rn "$seeds"/. "$dir/corpus"/
  if [ -f "fuzz/$name.options" ]; then
    read -r -a options <<<"$(grep -v '^#' "fuzz/$name.options" | tr '\n' ' ')"
  fi
  local start=$SECONDS
  nice -n 19 "$build/fuzz/$name" "${options[@]}" -print_final_stats=1 -artifact_prefix="$dir/found/" \
    "$dir/corpus" >"$dir/log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 10
    local used
    used=$(cpu_of "$pid")
    [ "$used" -gt 0 ] && echo "$used" >"$dir/cpu"
    if [ "$used" -ge "$cpu" ]; then kill -INT "$pid" 2>/dev/null || true; fi
  done
  wait "$pid" || true
  echo $((SECONDS - start)) >"$dir/wall"
}

running=0
for name in "${targets[@]}"; do
  echo "campaign: $name started $(date -u +%H:%M:%S)"
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

printf '| target | CPU s | wall s | inputs | inputs/CPU s | edges | features | corpus | found |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for name in "${targets[@]}"; do
  dir=$out/$name
  used=$(cat "$dir/cpu" 2>/dev/null || echo "?")
  wall=$(cat "$dir/wall" 2>/dev/null || echo "?")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -1)
  edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(find "$dir/corpus" -type f | wc -l)
  found=$(find "$dir/found" -type f | wc -l)
  rate="?"
  [[ $used =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ && $used -gt 0 ]] && rate=$((runs / used))
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$used" "$wall" "${runs:-?}" "$rate" \
    "${edges:-?}" "${features:-?}" "$corpus" "$found"
done
