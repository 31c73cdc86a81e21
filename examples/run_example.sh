#!/usr/bin/env bash
# Runs an example and checks it: exit status 0, nothing on standard error, and
# for each pattern (an extended regular expression) a line that matches it.
#
#   run_example.sh PROGRAM PATTERN...
set -uo pipefail
program=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$program" >"$out" 2>"$err"
status=$?
cat "$out"
failed=0
if [ "$status" -ne 0 ]; then
  echo "run_example: exit status $status" >&2
  failed=1
fi
if [ -s "$err" ]; then
  echo "run_example: standard error was not empty:" >&2
  cat "$err" >&2
  failed=1
fi
for pattern in "$@"; do
  if ! grep -Eq -- "$pattern" "$out"; then
    echo "run_example: no line matches: $pattern" >&2
    failed=1
  fi
done
exit $failed
