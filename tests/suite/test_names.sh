#!/usr/bin/env bash
# ctest pads every result line to its longest test name, so one long name
# widens them all: every name is at most <width> characters and carries no
# comment (GoogleTest's "# GetParam() = ..." dump of a parameter's bytes).
# Usage: test_names.sh <build folder> <width>
set -euo pipefail
build="$1" width="$2"
names="$(cd "$build" && ctest -N | sed -nE 's/^ *Test +#[0-9]+: //p')"
count="$(printf '%s\n' "$names" | grep -c .)"
[ "$count" -gt 100 ] || { echo "FAILED: ctest -N lists only $count tests" >&2; exit 1; }
bad="$(printf '%s\n' "$names" | awk -v width="$width" 'length($0) > width || /#/')"
if [ -n "$bad" ]; then
  echo "FAILED: names longer than $width characters or with a comment:" >&2
  printf '%s\n' "$bad" | head -5 >&2
  exit 1
fi
echo "$count test names, the longest $(printf '%s\n' "$names" | awk '{ if (length($0) > m) m = length($0) } END { print m }') characters"
