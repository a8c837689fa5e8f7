# The two commands of the README (make run, make test) and their helpers.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run test tsan fuzz fuzz-run clean install

all: build

deps:
	@scripts/install-deps

build/release/build.ninja:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS)

# Opens the main window. Without a display it says so in one line and runs
# example queries over a sample NTFS image (made under build/sample/ on the
# first run) with the norvane-find driver instead. Builds only the programs
# it runs; make build builds everything.
run: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target norvane norvane-find
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  build/release/bin/norvane; \
	else \
	  echo "No display (DISPLAY and WAYLAND_DISPLAY are not set): running the example queries over the sample image instead."; \
	  scripts/run-examples build/release/bin/norvane-find; \
	fi

# Installs the release build below $(DESTDIR)$(PREFIX): the programs, their
# modules, the desktop launcher, its icon and the AppStream metainfo. The
# prefix is configured into the build, since the launcher names the program
# by its full path.
PREFIX ?= /usr/local
install: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$(PREFIX)" $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install build/release

# The sanitizer build is compiled by Clang where it is installed (install-deps
# installs it): it compiles the instrumented code in about half the time of
# GCC 12, which the release and ThreadSanitizer builds keep using.
TEST_CC ?= $(if $(shell command -v clang),clang,cc)
TEST_CXX ?= $(if $(shell command -v clang++),clang++,c++)

build/test/build.ninja:
	CC=$(TEST_CC) CXX=$(TEST_CXX) cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVANE_SANITIZE=ON -DNORVANE_BENCH=OFF -DNORVANE_DEMOS=OFF $(CMAKE_FLAGS)

test: deps build/test/build.ninja
	cmake --build build/test -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  ctest --test-dir build/test --output-on-failure -j $(JOBS) --timeout 600

build/tsan/build.ninja:
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TSAN=ON -DNORVANE_BENCH=OFF -DNORVANE_DEMOS=OFF $(CMAKE_FLAGS)

tsan: deps build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan.supp \
	  ctest --test-dir build/tsan --output-on-failure -j $(JOBS) --timeout 600

build/fuzz/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_FUZZ=ON -DNORVANE_BENCH=OFF -DNORVANE_DEMOS=OFF $(CMAKE_FLAGS)

# Builds the fuzz programs (build/fuzz/bin/fuzz_<name>); run one with its seed
# folder, e.g. build/fuzz/bin/fuzz_MftRecord -max_total_time=600 tests/fuzz/MftRecord
fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) $(shell ls tests/fuzz/*.cpp 2>/dev/null | grep -v SeedRunner | sed 's|tests/fuzz/\(.*\)\.cpp|--target fuzz_\1|')

# Builds the fuzz programs and runs each from its seed folder (FUZZ_SECONDS,
# default 600; FUZZ_TARGETS, default all; see scripts/fuzz-run), failing on
# any finding, e.g. make fuzz-run FUZZ_SECONDS=180 FUZZ_TARGETS="QueryParser"
fuzz-run: fuzz
	FUZZ_SECONDS="$(FUZZ_SECONDS)" FUZZ_TARGETS="$(FUZZ_TARGETS)" scripts/fuzz-run

clean:
	rm -rf build
