# Everyday commands over CMake. Each configuration builds in its own folder.
# Each command first installs the Debian packages it needs (tools/packages).
#   make run      build the program (release) and run it
#   make test     build and run every test
#   make tsan     the tests under ThreadSanitizer
#   make asan     the tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   make busy     the timing-sensitive test binaries on one CPU beside busy loops (tools/on_busy_cpu),
#                 in the folders of make test and make tsan
#   make bench    build and run the benchmarks (release)
#   make timeline trace a run of the program and draw it as build/timeline.svg
#   make analyze  clang build with -Wthread-safety, and clang-tidy
#   make model    check the Spin models and run the Relacy tests (model/)
#   make mutants  build each planted fault of mutants/mutants.txt into the tests that must catch it,
#                 in the folders of make test, tsan and asan, and run them
#   make helgrind the program and the stress suite under Helgrind (and make drd: under DRD)
#   make format   apply .clang-format to every source file (format-check: only check)
#   make deb      the Debian package of the library (build/libtasking-runtime-dev_*.deb)
#   make deb-check  that package installed with apt-get in a fresh chroot, and used there
#   make docs     the API reference from the headers (build/docs/html/index.html); fails, listing
#                 them, when a public name has no comment

WERROR ?= OFF
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -DTASKING_WARNINGS_AS_ERRORS=$(WERROR)
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS)
SETUP = bash tools/setup
CONFIGURE = cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

.PHONY: run test tsan asan busy bench deb deb-check docs timeline analyze model mutants build-valgrind helgrind drd format format-check build clean

build:
	@$(SETUP) test
	$(CONFIGURE)
	cmake --build build -j $(JOBS)

run:
	@$(SETUP) run
	$(CONFIGURE)
	cmake --build build -j $(JOBS) --target tasking_demo
	./build/main

test: build
	cd build && $(CTEST)

tsan:
	@$(SETUP) test
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTASKING_SANITIZER=thread \
	  -DTASKING_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 detect_deadlocks=1 second_deadlock_stack=1" $(CTEST)

asan:
	@$(SETUP) test
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTASKING_SANITIZER=address \
	  -DTASKING_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS="detect_leaks=1 abort_on_error=0" \
	  UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" $(CTEST)

# The Debian package, made by CPack from the install rules.
deb: build
	cd build && cpack -G DEB

# The package installed with apt-get in a fresh Debian chroot (as root, with
# a Debian mirror; skipped otherwise).
deb-check: deb
	@$(SETUP) deb
	bash tools/deb_in_chroot $$(ls -t build/libtasking-runtime-dev_*.deb | head -1)

# The API reference, drawn by Doxygen from the headers' comments; the names
# still without a comment are listed in build/docs/warnings.txt.
docs: build
	@$(SETUP) docs
	mkdir -p build/docs
	doxygen docs/Doxyfile
	@sed -n -e 's|^$(CURDIR)/||' -e '/ is not documented\.$$/{s/: warning: [A-Za-z]* /: /;s/ is not documented\.$$//;p;}' \
	  build/docs/warnings.txt > build/docs/undocumented.txt
	@if [ -s build/docs/undocumented.txt ]; then \
	  echo "API reference: no comment on $$(wc -l < build/docs/undocumented.txt) public names:"; \
	  sed 's/^/  /' build/docs/undocumented.txt; exit 1; fi
	@if grep -q 'warning:' build/docs/warnings.txt; then \
	  echo "Doxygen's other warnings (build/docs/warnings.txt):"; \
	  sed -e 's|^$(CURDIR)/||' -e 's/^/  /' build/docs/warnings.txt | head -20; fi
	@echo "API reference: build/docs/html/index.html; every public name has a comment"

# The test binaries whose outcome hangs on waits with deadlines, each run
# whole on one CPU shared with a dozen busy loops (tools/on_busy_cpu), in the
# release build and under ThreadSanitizer: whatever the load, no test may
# depend on a deadline being met or missed in real time. Reuses build/ and
# build-tsan/ (make test, make tsan) and builds only what changed there; a
# hang fails after BUSY_TIMEOUT seconds. Some four minutes in all.
BUSY_TESTS = select_forms_test delays_test periodic_test typed_cancel_test terminate_alternative_test \
  info_printer_test program_test
BUSY_TIMEOUT ?= 300
busy:
	@for dir in build build-tsan; do \
	  [ -f $$dir/CMakeCache.txt ] || { echo "make busy: no $$dir/ (make test and make tsan make it)" >&2; exit 1; }; \
	  cmake --build $$dir -j $(JOBS) --target $(BUSY_TESTS) >/dev/null || exit 1; \
	done
	@export TSAN_OPTIONS="halt_on_error=1 detect_deadlocks=1 second_deadlock_stack=1"; \
	for dir in build build-tsan; do for t in $(BUSY_TESTS); do \
	  echo "make busy: $$dir/tests/$$t"; \
	  timeout $(BUSY_TIMEOUT) tools/on_busy_cpu $$dir/tests/$$t --gtest_brief=1 || \
	    { echo "make busy: $$dir/tests/$$t failed on a busy CPU" >&2; exit 1; }; \
	done; done

bench: build
	@$(SETUP) bench
	bash bench/run build

# One traced run of the program: its lines checked against the schedule
# (build/lines.svg), and its trace drawn (build/timeline.svg).
timeline: build
	python3 tools/timeline --program build/traced_main --program-arg build/trace.json \
	  --svg build/lines.svg
	python3 tools/timeline --trace build/trace.json --svg build/timeline.svg

# Clang with the lock analysis as errors over every target, then clang-tidy
# over the runtime and the program.
analyze:
	@$(SETUP) analyze
	cmake -S . -B build-analyze -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DTASKING_WARNINGS_AS_ERRORS=ON -DCMAKE_CXX_FLAGS="-Wthread-safety" -DTASKING_BUILD_BENCHMARKS=OFF
	cmake --build build-analyze -j $(JOBS)
	clang-tidy --quiet -p build-analyze $$(git ls-files 'tasking/*.cpp' 'real_time/*.cpp' \
	  'console/*.cpp' 'main/*.cpp') 2>build-analyze/clang-tidy.err; status=$$?; \
	  grep -Ev '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$$' build-analyze/clang-tidy.err >&2; exit $$status

# The protocol models (Spin) and the relaxed fast paths (Relacy).
model:
	@$(SETUP) model
	bash model/run

# The planted faults (mutants/): each built into the tests its line names,
# which must catch it.
mutants:
	@$(SETUP) test
	JOBS=$(JOBS) bash mutants/run

# The program and the stress suite under valgrind's thread checkers; any
# report fails. The only suppressions are the toolchain's (by object).
VALGRIND = valgrind -q --error-exitcode=1 --suppressions=tools/valgrind/toolchain.supp
build-valgrind:
	@$(SETUP) test helgrind
	cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTASKING_BUILD_BENCHMARKS=OFF \
	  $(CMAKE_FLAGS)
	cmake --build build-valgrind -j $(JOBS) --target tasking_demo stress_test

helgrind drd: build-valgrind
	$(VALGRIND) --tool=$@ ./build-valgrind/main
	$(VALGRIND) --tool=$@ ./build-valgrind/tests/stress_test

format:
	@$(SETUP) format
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	@$(SETUP) format
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-tsan build-asan build-analyze build-valgrind
