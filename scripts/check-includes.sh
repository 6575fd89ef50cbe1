#!/usr/bin/env bash
# Checks every #include "..." of the project's sources against the table of
# which folder may include which, read from README.md (between the "include
# rule" markers). A source belongs to the most specific folder of the table
# that holds it, and so does a header it names; quoted names without a folder
# are the source's own neighbours. Prints each include that breaks the rule
# and exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
table=$(sed -n '/<!-- include rule/,/<!-- end of include rule/p' README.md |
        grep '^| `' | sed 's/`//g; s/^| *//; s/ *|$//')
[ -n "$table" ] || { echo "check-includes: no include rule found in README.md" >&2; exit 2; }
awk -v table="$table" '
  BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; i++) {
      split(rows[i], cells, "|")
      folder = cells[1]; gsub(/ /, "", folder)
      folders[folder] = 1
      allowed[folder] = " " cells[2] " "
    }
  }
  # The most specific folder of the table holding `path`, or "" for none.
  function owner(path,    f, best) {
    best = ""
    for (f in folders)
      if (index(path, f) == 1 && length(f) > length(best)) best = f
    return best
  }
  FNR == 1 { from = owner(FILENAME) }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    if (from == "" || allowed[from] ~ / \* /) next
    name = $0; sub(/^[^"]*"/, "", name); sub(/".*/, "", name)
    if (index(name, "/") == 0) next          # a neighbour in the same folder
    to = owner(name)
    if (to == "" && index(name, "cabin/") == 1) to = owner("include/" name)
    if (to == "" || to == from) next
    if (index(allowed[from], " " to " ") == 0) {
      printf "%s:%d: %s may not include %s (%s)\n", FILENAME, FNR, from, name, to
      bad = 1
    }
  }
  END { exit bad }
' $(git ls-files '*.cc' '*.h') && echo "check-includes: every include keeps the rule"
