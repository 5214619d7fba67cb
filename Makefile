# Thin driver over CMake. Two builds live side by side:
#   build/release  optimised, installed into ~/.local by `make run`
#   build/test     AddressSanitizer + UndefinedBehaviorSanitizer, warnings are errors
PREFIX ?= $(HOME)/.local
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(abspath $(CURDIR)/..)
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: deps build run test test-build bench fuzz-smoke clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DLF_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	cmake --install build/release
	@if [ -x "$(PREFIX)/bin/lanternfly" ]; then exec "$(PREFIX)/bin/lanternfly"; \
	else echo "lanternfly was not installed into $(PREFIX)/bin; see the build output above." >&2; exit 1; fi

test-build: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLF_SANITIZE=ON -DLF_WERROR=ON -DLF_BUILD_TESTS=ON
	cmake --build build/test -j $(JOBS)

test: test-build
	cd build/test && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLF_BUILD_TESTS=ON
	cmake --build build/bench -j $(JOBS) --target lanternfly_bench
	build/bench/bench/lanternfly_bench

# A few seconds of libFuzzer on the manifest reader and the USD reader
# (clang build of its own). The USD fixtures, when present, are extra seeds.
fuzz-smoke: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLF_FUZZ=ON -DLF_SANITIZE=ON -DLF_BUILD_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS) --target zeph_manifest_fuzz usd_scene_fuzz
	corpus=$$(mktemp -d) && $(SAN_ENV) build/fuzz/document-format/zeph_manifest_fuzz -max_total_time=5 \
	  $$corpus document-format/fuzz/corpus; rc=$$?; rm -rf $$corpus; exit $$rc
	corpus=$$(mktemp -d) && $(SAN_ENV) build/fuzz/platform/usd_scene_fuzz -max_total_time=5 \
	  $$corpus platform/usd/fuzz/corpus $$(test -d ../shared/fixtures/usd && echo ../shared/fixtures/usd); \
	  rc=$$?; rm -rf $$corpus; exit $$rc

clean:
	rm -rf build
