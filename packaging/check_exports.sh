#!/usr/bin/env bash
# Fails when the shared library exports a name that its public headers do
# not mark CABIN_API, or misses one that they do.
# Usage: check_exports.sh LIBRARY HEADER...
set -euo pipefail
library=$1
shift
public=$(sed -n 's/^CABIN_API [^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$@" | sort -u)
exported=$(nm -D --defined-only -C "$library" | awk '{ $1 = ""; $2 = ""; print }' |
           sed 's/^ *//; s/(.*//' | sort -u)
status=0
for name in $exported; do
  grep -qx "$name" <<<"$public" || { echo "internal name exported: $name"; status=1; }
done
for name in $public; do
  grep -qx "$name" <<<"$exported" || { echo "public operation not exported: $name"; status=1; }
done
[ $status -eq 0 ] && echo "exports of $(basename "$library"): $(echo $exported)"
exit $status
