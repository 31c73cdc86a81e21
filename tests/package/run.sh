#!/usr/bin/env bash
# The runtime as users take it, each way checked from outside the source tree:
#   - as a subproject through FetchContent, from a clone of the sources: the
#     user's targets `main` and `bench` configure, and building the user's
#     program builds the runtime's library and nothing else of the project;
#   - as the Debian package that `make deb` makes (CPack), unpacked into a
#     staging root (no root rights, no network): a user program built against
#     it with find_package and with pkg-config, and the installed
#     tasking-timeline drawing a trace;
#   - below C++20, the headers stop with a message that names -std=c++20.
#
#   run.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cxx=${CXX:-c++}
fail() { echo "package: $*" >&2; exit 1; }

# A subproject, fetched from a clone of the sources as they are (the clone
# takes the working tree's uncommitted changes too, as a commit of its own).
git clone -q "$source_dir" "$scratch/source"
if [ -n "$(git -C "$source_dir" status --porcelain)" ]; then
  (cd "$source_dir" && git diff HEAD --binary) | git -C "$scratch/source" apply --whitespace=nowarn
  git -C "$source_dir" ls-files --others --exclude-standard -z |
    (cd "$source_dir" && xargs -0 -r cp --parents -t "$scratch/source")
  git -C "$scratch/source" add -A
  git -C "$scratch/source" -c user.name=check -c user.email=check@localhost commit -qm "working tree"
fi
cmake -S "$here" -B "$scratch/sub" -DTASKING_SOURCE="$scratch/source" > "$scratch/sub.log" 2>&1 ||
  fail "configure as a subproject: $(cat "$scratch/sub.log")"
cmake --build "$scratch/sub" --target main -j 4 > "$scratch/sub-build.log" 2>&1 ||
  fail "build as a subproject: $(cat "$scratch/sub-build.log")"
output=$("$scratch/sub/main")
[[ $output == "user ok: 42, version "* ]] || fail "the subproject's program wrote: $output"
# What the build made: the user's program and the runtime's library alone.
built=$(cd "$scratch/sub" && find . -type f \( -name '*.a' -o -name '*.so' -o -executable \) \
  -not -path './CMakeFiles/*' -not -path '*/CMakeFiles/*' -not -path './_deps/*-subbuild/*' -not -path './_deps/*-src/*' \
  -not -name '*.sh' | sed 's|.*/||' | sort | paste -sd ' ')
[ "$built" = "libtasking_runtime.a main" ] || fail "a subproject build made more than asked: $built"
targets=$(cmake --build "$scratch/sub" --target help | sed -n 's/^\.\.\. //p' | cut -d' ' -f1 | grep -Ev '\.(o|i|s)$' | sort)
for t in $targets; do
  case $t in
    all | clean | depend | edit_cache | rebuild_cache | install | install/* | list_install_components | \
      package | package_source | main | bench | tasking_runtime | tasking_options) ;;
    *) fail "a subproject defines the target $t" ;;
  esac
done

# The Debian package, unpacked.
deb=$(cd "$build_dir" && cpack -G DEB > "$scratch/cpack.log" 2>&1 && ls -t ./*.deb | head -1) ||
  fail "cpack: $(cat "$scratch/cpack.log")"
dpkg-deb -I "$build_dir/$deb" > "$scratch/info"
grep -q '^ Package: libtasking-runtime-dev$' "$scratch/info" || fail "the package has another name"
grep -q '^ Depends: .*python3' "$scratch/info" || fail "the package does not depend on python3"
root=$scratch/root
dpkg-deb -x "$build_dir/$deb" "$root"
[ -n "$(find "$root/usr/lib" -name libtasking_runtime.a)" ] || fail "the package has no library"
for f in usr/include/tasking/typed_tasks.h usr/include/tasking/version.h \
  usr/bin/tasking-timeline usr/share/doc/tasking_runtime/guide.md \
  usr/share/doc/tasking_runtime/examples/bounded_buffer.cpp; do
  compgen -G "$root/$f" > /dev/null || fail "the package has no $f"
done
cmake -S "$here" -B "$scratch/found" -DCMAKE_PREFIX_PATH="$root/usr" > "$scratch/found.log" 2>&1 ||
  fail "find_package from the package: $(cat "$scratch/found.log")"
cmake --build "$scratch/found" > /dev/null
[[ $("$scratch/found/main") == "user ok: 42, version "* ]] || fail "the find_package build runs wrong"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$root" -name tasking_runtime.pc)")
# shellcheck disable=SC2046  # the flags are words
"$cxx" -std=c++20 -o "$scratch/pc_user" "$here/user.cpp" $(pkg-config --cflags --libs tasking_runtime)
[[ $("$scratch/pc_user") == "user ok: 42, version "* ]] || fail "the pkg-config build runs wrong"

# An installed example builds on its own, as the guide shows.
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$scratch/bounded_buffer" \
  "$root/usr/share/doc/tasking_runtime/examples/bounded_buffer.cpp" \
  $(pkg-config --cflags --libs tasking_runtime) || fail "an installed example does not build"
"$scratch/bounded_buffer" | grep -q '^every item taken once: yes' || fail "the installed example runs wrong"

# Below C++20: the first error names the flag, and the compilation stops there.
# shellcheck disable=SC2046
if "$cxx" -std=c++17 -fsyntax-only "$here/user.cpp" $(pkg-config --cflags tasking_runtime) \
  > "$scratch/cxx17.log" 2>&1; then
  fail "the headers compile below C++20"
fi
grep -m1 'error' "$scratch/cxx17.log" | grep -q 'needs C++20 or later: compile with -std=c++20' ||
  fail "below C++20 the first error is: $(grep -m1 error "$scratch/cxx17.log")"
[ "$(grep -c error "$scratch/cxx17.log")" -le 5 ] ||
  fail "below C++20 the compilation goes on: $(grep -c error "$scratch/cxx17.log") errors"

# The installed trace viewer draws a trace.
cat > "$scratch/trace.json" <<'JSON'
{"traceEvents": [
 {"name": "thread_name", "ph": "M", "pid": 1, "tid": 1, "args": {"name": "main_task"}},
 {"name": "delay_sleep", "cat": "wait", "ph": "X", "pid": 1, "tid": 1, "ts": 0, "dur": 10}
]}
JSON
"$root/usr/bin/tasking-timeline" --trace "$scratch/trace.json" --svg "$scratch/trace.svg" \
  > "$scratch/timeline.log" 2>&1 || fail "tasking-timeline: $(cat "$scratch/timeline.log")"
grep -q '<svg' "$scratch/trace.svg" || fail "tasking-timeline drew no picture"

echo "package ok: a subproject that builds only the library, the Debian package with" \
  "find_package, pkg-config and tasking-timeline, and the C++20 message"
