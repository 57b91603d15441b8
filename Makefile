# Tidewick: every target first installs what is missing, then builds.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
PKG_BUILD  ?= build-package
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
SOAK       ?= 5
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all deps build run config test test-plain test-sanitize test-private systemtest soak fuzz bench package clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# One pass of the runner, with the user's own settings. The build's own share/
# comes first, so the runner finds the build's disk tools in its drive folder.
# Run as root, this performs real maintenance of this machine's disks.
run: build
	XDG_DATA_DIRS="$(abspath $(BUILD))/share:$${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" $(BUILD)/bin/Tidewick

config: build
	$(BUILD)/bin/TidewickConfig

# The whole suite, plainly built and again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test: test-plain test-sanitize

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(CTEST_JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTIDEWICK_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j$(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j$(CTEST_JOBS)

# The tests that run something as another user, again from a fresh clone of
# the committed tree in a folder that others cannot enter.
test-private: deps
	sh scripts/test-private-checkout.sh $(CTEST_JOBS)

# The package on a real Debian 12 booted in a container, as root: the units,
# the broker and polkitd for real (tests/system/system_test.py).
systemtest: deps
	/usr/bin/python3 tests/system/system_test.py $(CURDIR)

# The fault tests run $(SOAK) times longer, then the fuzzers for a bounded time.
soak: build fuzz
	TIDEWICK_SOAK=$(SOAK) ctest --test-dir $(BUILD) --output-on-failure -L faults

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DTIDEWICK_SANITIZE=ON -DTIDEWICK_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_command_line fuzz_dos_path
	sh scripts/run-fuzzers.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

# What the programs cost, measured on a release build; prints one table.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTIDEWICK_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	/usr/bin/python3 bench/run-bench.py $(BENCH_BUILD)

# A Debian package of a release build: $(PKG_BUILD)/tidewick_<version>_<arch>.deb,
# checked by lintian when it is installed.
package: deps
	cmake -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
	cmake --build $(PKG_BUILD) -j$(JOBS)
	cd $(PKG_BUILD) && cpack -G DEB
	@if command -v lintian >/dev/null; then \
	    echo "lintian --display-info $(PKG_BUILD)/tidewick_*.deb"; lintian --display-info --fail-on error,warning $(PKG_BUILD)/tidewick_*.deb; fi

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(PKG_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
