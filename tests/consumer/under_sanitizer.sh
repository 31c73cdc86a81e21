#!/usr/bin/env bash
# Installs the runtime from BUILD_DIR (built without a sanitizer) into a
# scratch prefix, builds under_sanitizer.cpp against it once per sanitizer, as
# a user would with -fsanitize=..., and runs each case of the table below:
# the sanitizer's own threads must not stop the monitor (virtual time, the
# deadlock report), and the runtime's hand-offs must not look like races.
#
#   under_sanitizer.sh BUILD_DIR
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cxx=${CXX:-c++}
# A report ends the program with its own status, 66; a hang ends after 60 s.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
export ASAN_OPTIONS="halt_on_error=1 exitcode=66"
limit=60

cmake --install "$build_dir" --prefix "$prefix" > /dev/null
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name tasking_runtime.pc)")
for sanitizer in thread address; do
  # shellcheck disable=SC2046  # the flags are words
  "$cxx" -std=c++20 -fsanitize=$sanitizer -g -O1 -o "$scratch/$sanitizer" \
    "$source_dir/under_sanitizer.cpp" $(pkg-config --cflags --libs tasking_runtime)
done

# sanitizer  case  status  what standard output, or standard error, must hold
# (status 66: the sanitizer's report; any other: no report)
deadlock="^deadlock: every task is blocked and nothing can wake any of them$"
cases=(
  "thread  virtual_delay      0   ^delayed 1000000 ns$"
  "thread  deadlock           1   $deadlock"
  "thread  stop_callback      0   ^woken 1$"
  "thread  raw_hand_off       0   ^sum 200$"
  "thread  sanitizer_control  66  ThreadSanitizer: data race"
  "address virtual_delay      0   ^delayed 1000000 ns$"
  "address deadlock           1   $deadlock"
  "address sanitizer_control  66  AddressSanitizer: heap-use-after-free"
)
failed=0
for row in "${cases[@]}"; do
  read -r sanitizer name expected pattern <<< "$row"
  status=0
  timeout "$limit" "$scratch/$sanitizer" "$name" > "$scratch/out" 2> "$scratch/err" || status=$?
  problem=""
  if [ "$status" = 124 ]; then
    problem="still running after $limit s"
  elif [ "$status" != "$expected" ]; then
    problem="status $status, not $expected"
  elif [ "$expected" != 66 ] && grep -q "Sanitizer" "$scratch/err"; then
    problem="a sanitizer's report"
  elif ! grep -Eq "$pattern" "$scratch/out" "$scratch/err"; then
    problem="no line matching \"$pattern\""
  fi
  if [ -n "$problem" ]; then
    failed=1
    echo "under_sanitizer: $sanitizer $name: $problem" >&2
    sed 's/^/  out: /' "$scratch/out" >&2
    head -n 40 "$scratch/err" | sed 's/^/  err: /' >&2
  else
    echo "$sanitizer $name: ok"
  fi
done
exit "$failed"
