# Thin wrappers over the CMake presets: the commands a newcomer types.

BUILD_PACKAGES := cmake make g++ libgtest-dev android-libboringssl-dev libcli11-dev \
	libbenchmark-dev
CI_PACKAGES := $(BUILD_PACKAGES) libssl-dev clang-14 libclang-rt-14-dev clang-format \
	blueprint-tools valgrind time

JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: demo test test-release test-openssl test-asan test-noexceptions check-android-bp fuzz bench \
	packages ci-packages clean

demo: packages
	cmake --preset demo
	cmake --build --preset demo
	tools/demo.sh build/demo

test: packages
	cmake --workflow --preset test

test-release: packages
	cmake --workflow --preset test-release

test-openssl: ci-packages
	cmake --workflow --preset test-openssl

test-asan: ci-packages
	cmake --workflow --preset test-asan

test-noexceptions: packages
	cmake --workflow --preset test-noexceptions

# Needs the compile commands of a test build and of the fuzz build.
check-android-bp: ci-packages
	cmake --preset dev
	cmake --preset fuzz
	tools/check-android-bp.sh build/dev/compile_commands.json build/fuzz/compile_commands.json

BENCH_RUNS ?= 2000
BENCH_WARMUP ?= 200
bench: ci-packages
	cmake --workflow --preset test-release
	build/release/bench/micro_benchmarks
	bench/run-process-bench.sh $(BENCH_RUNS) $(BENCH_WARMUP)

FUZZ_SECONDS ?= 60
fuzz: ci-packages
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run-fuzzers.sh $(FUZZ_SECONDS) build/fuzz

packages:
	@tools/ensure-packages.sh $(BUILD_PACKAGES)

ci-packages:
	@tools/ensure-packages.sh $(CI_PACKAGES)

clean:
	rm -rf build
