#!/usr/bin/env bash
# Sets everything up and runs the main job: builds the bundled example into a
# self-extracting installer with `cabin sfx`, shows what it carries, and runs
# it. On a terminal it draws its progress there; the example's setup program
# then prints where it runs and what it found, and afterwards the installer
# removes its temporary directory again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
installer="$out/example-setup"
build/tools/cabin sfx -o "$installer" --run "setup.sh --from-demo" example
build/tools/cabin sfx --show "$installer"
echo "demo: running $installer ($(stat -c %s "$installer") bytes)"
"$installer"
echo "demo: the installer has finished and removed its temporary directory"
