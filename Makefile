# Thin wrappers over the CMake presets: the commands a newcomer types.

BUILD_PACKAGES := cmake make g++ libgtest-dev android-libboringssl-dev nlohmann-json3-dev
CI_PACKAGES := $(BUILD_PACKAGES) libssl-dev clang-14 libclang-rt-14-dev

JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: demo test test-release test-openssl test-asan fuzz packages ci-packages clean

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
