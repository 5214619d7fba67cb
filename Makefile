# Thin driver over CMake. Two builds live side by side:
#   build/release  optimised, installed into ~/.local by `make run`
#   build/test     AddressSanitizer + UndefinedBehaviorSanitizer, warnings are errors
PREFIX ?= $(HOME)/.local
JOBS ?= $(shell nproc)
# Benchmarks `make bench` runs (a Google Benchmark filter; empty: all).
BENCH_FILTER ?=
# Seconds each fuzzer runs in fuzz-smoke.
FUZZ_SECONDS ?= 10
export CCACHE_BASEDIR := $(abspath $(CURDIR)/..)
# Debug builds would otherwise hash the build directory, so no two checkouts
# share a cache entry.
export CCACHE_NOHASHDIR := 1
# intercept_tls_get_addr=0: the leak checker's tracking of dynamically
# allocated thread-local storage misreads this glibc's (seen as a bogus DTLS
# range and "Tracer caught signal 11" at exit, depending on the binary's
# layout, in tests that load the GL driver); without it the check still runs.
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: deps build run uninstall test test-build test-plain test-release test-tsan test-kernel test-wayland bench fuzz-smoke clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DLF_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	cmake --install build/release
	@if [ -x "$(PREFIX)/bin/lanternfly" ]; then exec "$(PREFIX)/bin/lanternfly"; \
	else echo "lanternfly was not installed into $(PREFIX)/bin; see the build output above." >&2; exit 1; fi

# Removes what `make run` installed into $(PREFIX) (the files Lanternfly
# installs, and those of the install manifest that lie there) and what the
# application put in place for this user (the camera daemon and its service,
# the log); PURGE=1 also the settings and the data folder (saved deck layouts,
# usage records not sent yet). See scripts/uninstall.
uninstall:
	scripts/uninstall --prefix "$(PREFIX)" \
	  $(if $(wildcard build/release/install_manifest.txt),--manifest build/release/install_manifest.txt) \
	  $(if $(PURGE),--purge)

test-build: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLF_SANITIZE=ON -DLF_WERROR=ON -DLF_BUILD_TESTS=ON
	cmake --build build/test -j $(JOBS)

test: test-build
	cd build/test && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 300

# The frame path's, the vision and the image suites once more with every
# vector loop of ours replaced by its plain loop (LANTERNFLY_PLAIN_LOOPS=1,
# see platform/cpu/VectorPaths.h), as a processor without AVX2 runs them:
# the plain loops are what the vector ones are compared with, and natively
# they would never run.
PLAIN_LOOP_SUITES = ^(shared_Compositor_tests|framepump_tests|platform_vision_tests|platform_image_tests):
test-plain: test-build
	cd build/test && LANTERNFLY_PLAIN_LOOPS=1 $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 300 \
	  -R '$(PLAIN_LOOP_SUITES)'

# The frame path's, the camera, vision, tracking and pump suites once more,
# optimised as the product ships (Release): what the optimiser may change
# (code that leans on more than the language promises, or a compiler's own
# fault) never shows in the Debug builds above. Built from cold every time in
# CI, so in batches (LF_UNITY_BUILD) and only these programs, in the kernel
# tier's build/kernel: its flags are these, turning the tests on only adds
# programs, and the libraries both need (a fifth of this build) are compiled
# once. The compositor's suites then run again on the GL driver's
# generic path (GALLIUM_NOSSE=1), which truncates where its vector paths
# round: the frames GL draws there are the furthest from the others, so no
# comparison with GL's drawing leans on one path's arithmetic.
RELEASE_SUITES = shared_Compositor_tests shared_Camera_tests shared_Tracking_tests framepump_tests platform_vision_tests
empty :=
space := $(empty) $(empty)
test-release: deps
	cmake -S . -B build/kernel -G Ninja -DCMAKE_BUILD_TYPE=Release -DLF_BUILD_TESTS=ON -DLF_UNITY_BUILD=ON
	cmake --build build/kernel -j $(JOBS) --target $(RELEASE_SUITES)
	cd build/kernel && ctest --output-on-failure -j $(JOBS) --timeout 300 -R '^($(subst $(space),|,$(RELEASE_SUITES))):'
	cd build/kernel && GALLIUM_NOSSE=1 ctest --output-on-failure -j $(JOBS) --timeout 300 -R '^shared_Compositor_tests:'

# The kernel tier: the real v4l2loopback module in Debian's kernel under QEMU
# with an optimised lanternfly-camd and the tools that read and feed it (see
# tests/kernel/run; it skips with the reason where it cannot run). A build
# made from cold every time, so compiled in batches (LF_UNITY_BUILD).
KERNEL_TIER_TARGETS = lanternfly-camd lanternfly-vcam-v4l2 lanternfly-vcam-feed lanternfly-vcam-ctl
test-kernel: deps
	cmake -S . -B build/kernel -G Ninja -DCMAKE_BUILD_TYPE=Release -DLF_BUILD_TESTS=OFF -DLF_UNITY_BUILD=ON
	cmake --build build/kernel -j $(JOBS) --target $(KERNEL_TIER_TARGETS)
	tests/kernel/run build/kernel

# The Wayland tier: screen sharing through the desktop portal in a private
# headless Wayland session (D-Bus, PipeWire, WirePlumber, sway,
# xdg-desktop-portal-wlr); see tests/wayland/run. It skips with the reason
# where a piece cannot run. The application reuses the shaders `make test`
# left in the build tree's cache.
test-wayland: test-build
	LF_TEST_SHADER_CACHE=$(CURDIR)/build/test/test-shader-cache $(SAN_ENV) tests/wayland/run build/test

# The suites that run work on several threads, under ThreadSanitizer (a
# build of its own in build/tsan). Address randomisation is turned off for
# the runs: with many random bits (newer kernels) the sanitizer's fixed
# memory layout can collide with a mapping. The suites run $(JOBS) at a time,
# each with its log in build/tsan/suite-logs (printed when it fails).
TSAN_SUITES = \
  platform/platform_tests: \
  platform/platform_observation_tests: \
  platform/platform_settings_tests: \
  platform/platform_camera_tests:CameraSession* \
  shared/shared_Compositor_tests:CompositorInputs*:CompositePass.SettersFromOtherThreadsWhileFramesRender \
  shared/shared_Session_tests:Bridge* \
  shared/shared_Camera_tests: \
  shared/shared_Tracking_tests:
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp
# Suites whose pump compiles shaders in Mesa's LLVM, which holds more locks at
# once than the deadlock detector can track: run with that detector off.
TSAN_GL_SUITES = \
  Lanternfly/FramePump/framepump_tests:RealFeed*:GestureRouting*
TSAN_GL_ENV = TSAN_OPTIONS=halt_on_error=1:detect_deadlocks=0:suppressions=$(CURDIR)/tests/tsan.supp

test-tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLF_TSAN=ON -DLF_WERROR=ON -DLF_BUILD_TESTS=ON
	cmake --build build/tsan -j $(JOBS) --target $(foreach s,$(TSAN_SUITES) $(TSAN_GL_SUITES),$(notdir $(firstword $(subst :, ,$(s)))))
	@{ for suite in $(TSAN_SUITES); do echo "$$suite $(TSAN_ENV)"; done; \
	   for suite in $(TSAN_GL_SUITES); do echo "$$suite $(TSAN_GL_ENV)"; done; } | \
	while read -r suite env; do \
	  exe=$${suite%%:*}; filter=$${suite#*:}; \
	  echo "$$(basename $$exe) $$env timeout 600 setarch $$(uname -m) -R build/tsan/$$exe --gtest_brief=1 $${filter:+'--gtest_filter=$$filter'}"; \
	done | scripts/run-jobs $(JOBS) build/tsan/suite-logs

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLF_BUILD_TESTS=ON
	cmake --build build/bench -j $(JOBS) --target lanternfly_bench
	build/bench/bench/lanternfly_bench $(if $(BENCH_FILTER),--benchmark_filter='$(BENCH_FILTER)')

# A few seconds of libFuzzer on every fuzzer (the manifest, update manifest,
# image, PDF and USD readers; clang build of its own), each from its seed
# folders into a fresh corpus. build/fuzz/fuzzers.txt lists each binary with
# its seeds. A fuzzer whose coverage does not grow past what its seeds reach
# fails the run: its code is not instrumented, and mutation is blind. The
# fuzzers run $(JOBS) at a time (each for its seconds of wall time).
fuzz-smoke: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLF_FUZZ=ON -DLF_SANITIZE=ON -DLF_BUILD_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS) --target lf_fuzzers
	@while read -r fuzzer seeds; do \
	  name=$$(basename $$fuzzer); log=build/fuzz/$$name.log; \
	  echo "$$name corpus=\$$(mktemp -d) || exit 1; \
	    $(SAN_ENV) $$fuzzer -max_total_time=$(FUZZ_SECONDS) -seed=1 -artifact_prefix=build/fuzz/ \$$corpus $$seeds >$$log 2>&1; \
	    rc=\$$?; rm -rf \$$corpus; [ \$$rc -eq 0 ] || { tail -40 $$log; exit \$$rc; }; \
	    scripts/fuzz-coverage-grew $$log || { tail -20 $$log; exit 1; }"; \
	done < build/fuzz/fuzzers.txt | scripts/run-jobs $(JOBS) build/fuzz/job-logs

clean:
	rm -rf build
