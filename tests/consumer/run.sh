#!/usr/bin/env bash
# Installs the runtime from BUILD_DIR into a scratch prefix and checks that the
# installed tree alone serves a user:
#   - each installed header compiles on its own, with only the tree's include
#     folder on the path (none is missing, none leans on another's includes);
#   - the consumer project builds with find_package(tasking_runtime VERSION),
#     which refuses a version of another minor or major number;
#   - the consumer builds from pkg-config's flags alone;
#   - the whole program of docs/guide.md builds with the guide's own
#     CMakeLists.txt, taken from the guide, and runs, also when built with
#     ThreadSanitizer against the runtime built without it.
#
#   run.sh BUILD_DIR VERSION GUIDE
set -euo pipefail
build_dir=$1
version=$2
guide=$3
source_dir=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cxx=${CXX:-c++}
fail() { echo "install_and_use: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" > /dev/null

# Each header alone.
headers=$(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||' | sort)
[ -n "$headers" ] || fail "no header installed"
for h in $headers; do
  printf '#include "%s"\n' "$h" | "$cxx" -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ - \
    || fail "$h does not compile on its own from the installed tree"
done

# find_package with the version, and with wrong ones.
configure() {
  cmake -S "$source_dir" -B "$scratch/$1" -DCMAKE_PREFIX_PATH="$prefix" -DTASKING_VERSION="$2"
}
configure build "$version" > /dev/null
cmake --build "$scratch/build" > /dev/null
output=$("$scratch/build/consumer")
[ "$output" = "consumer ok" ] || fail "unexpected output: $output"
IFS=. read -r major minor _ <<< "$version"
for wrong in "$major.$((minor + 1))" "$((major + 1)).0"; do
  if configure "wrong-$wrong" "$wrong" > "$scratch/wrong.log" 2>&1; then
    fail "find_package(tasking_runtime $wrong) accepted version $version"
  fi
  grep -q "compatible with requested version \"$wrong\"" "$scratch/wrong.log" \
    || fail "version $wrong refused for another reason: $(cat "$scratch/wrong.log")"
done

# pkg-config.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name tasking_runtime.pc)")
[ "$(pkg-config --modversion tasking_runtime)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046  # the flags are words
"$cxx" -std=c++20 -o "$scratch/pc_consumer" "$source_dir/consumer.cpp" \
  $(pkg-config --cflags --libs tasking_runtime)
output=$("$scratch/pc_consumer")
[ "$output" = "consumer ok" ] || fail "unexpected output from the pkg-config build: $output"

# The guide's whole program: each file is the fenced block that follows the
# line "<!-- file: NAME -->" in the guide.
guide_file() {
  awk -v marker="<!-- file: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$guide"
}
mkdir "$scratch/guide"
for f in CMakeLists.txt hello_tasks.cpp; do
  guide_file "$f" > "$scratch/guide/$f"
  [ -s "$scratch/guide/$f" ] || fail "the guide shows no $f"
done
cmake -S "$scratch/guide" -B "$scratch/guide/build" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$scratch/guide/build" > /dev/null
output=$("$scratch/guide/build/hello_tasks")
[ "$output" = "took 6 in all; the fourth take was withdrawn: yes" ] \
  || fail "unexpected output from the guide's program: $output"

# The same program built with ThreadSanitizer against the installed runtime,
# which was built without it: the runtime tells the sanitizer of its
# hand-offs, so it reports nothing (under_sanitizer.sh checks more cases).
# shellcheck disable=SC2046  # the flags are words
"$cxx" -std=c++20 -fsanitize=thread -g -O1 -o "$scratch/guide/hello_tsan" \
  "$scratch/guide/hello_tasks.cpp" $(pkg-config --cflags --libs tasking_runtime)
output=$(TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$scratch/guide/hello_tsan" 2>&1) \
  || fail "the guide's program under ThreadSanitizer: $output"
[ "$output" = "took 6 in all; the fourth take was withdrawn: yes" ] \
  || fail "unexpected output from the guide's program under ThreadSanitizer: $output"

echo "consumer ok: headers alone, find_package $version, pkg-config, the guide's program" \
  "(also under ThreadSanitizer)"
