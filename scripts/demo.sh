#!/usr/bin/env bash
# Sets everything up and runs the main job: packs the bundled example into a
# cabinet with `cabin`, then lists, tests and extracts it again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
build/tools/cabin create -o "$out/example.cab" example
build/tools/cabin list "$out/example.cab"
build/tools/cabin test "$out/example.cab"
build/tools/cabin extract -d "$out/extracted" "$out/example.cab"
diff -r example "$out/extracted" && echo "demo: the extracted tree matches the example"
