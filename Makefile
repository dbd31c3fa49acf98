# Thin wrappers over the CMake presets: the commands a newcomer types.

BUILD_PACKAGES := cmake make ninja-build g++ libgtest-dev android-libboringssl-dev libcli11-dev \
	libbenchmark-dev
CI_PACKAGES := $(BUILD_PACKAGES) libssl-dev clang-14 libclang-rt-14-dev llvm-14 clang-format \
	blueprint-tools valgrind time mandoc zsh ccache $(SEPOLICY_PACKAGES)
# The policy check: the platform's policy compilers and tools, strace for what the programs do,
# and python3 with libsepol's static library for the platform's own policy tests.
SEPOLICY_PACKAGES := m4 checkpolicy policycoreutils setools selinux-utils secilc libsepol-dev \
	strace python3
# Cross builds: Debian's cross compiler, qemu-user with its binfmt_misc handlers, and the
# target's libraries as multiarch packages (BoringSSL's runtime package: its -dev package exists
# for the host only, whose headers serve).
CROSS_PACKAGES := $(BUILD_PACKAGES) qemu-user qemu-user-binfmt
ARM64_PACKAGES := $(CROSS_PACKAGES) g++-aarch64-linux-gnu android-libboringssl:arm64 \
	libgtest-dev:arm64 libbenchmark-dev:arm64
ARMHF_PACKAGES := $(CROSS_PACKAGES) g++-arm-linux-gnueabihf android-libboringssl:armhf \
	libgtest-dev:armhf libbenchmark-dev:armhf

# The presets build with Ninja, which by itself runs two jobs more than there are cores; JOBS
# sets the number instead (make test JOBS=2), for the build, for CTest and for the fuzzers that
# make fuzz runs at a time.
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: demo test test-release test-openssl test-asan test-noexceptions test-arm64 test-armhf \
	check-android-bp check-man check-sepolicy fuzz fuzz-coverage bench packages ci-packages clean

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

# The whole suite built for the device's architectures and run under qemu-user.
test-arm64:
	@tools/ensure-packages.sh $(ARM64_PACKAGES)
	@tools/ensure-binfmt.sh qemu-aarch64
	cmake --workflow --preset test-arm64

test-armhf:
	@tools/ensure-packages.sh $(ARMHF_PACKAGES)
	@tools/ensure-binfmt.sh qemu-arm
	cmake --workflow --preset test-armhf

# Needs the compile commands of a test build and of the fuzz build: it configures the trees of
# make test and make fuzz (again, where they exist), without building.
check-android-bp: ci-packages
	cmake --preset dev
	cmake --preset fuzz
	tools/check-android-bp.sh build/dev/compile_commands.json build/fuzz/compile_commands.json

# The product's policy compiled with the platform's (PLATFORM_SEPOLICY, or the snapshots under
# ../shared), and asked for every access the programs make.
check-sepolicy:
	@tools/ensure-packages.sh $(SEPOLICY_PACKAGES)
	tools/check-sepolicy.sh

check-man:
	@tools/ensure-packages.sh mandoc
	tools/check-man-pages.sh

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
	fuzz/run-fuzzers.sh $(FUZZ_SECONDS) build/fuzz $(JOBS)

# The committed corpora, and those make fuzz grew (build/fuzz/fuzz/work) when they are there,
# replayed through a coverage build: line and branch coverage per product folder.
fuzz-coverage: ci-packages
	cmake --preset fuzz-coverage
	cmake --build --preset fuzz-coverage
	fuzz/coverage.sh build/fuzz-coverage

packages:
	@tools/ensure-packages.sh $(BUILD_PACKAGES)

ci-packages:
	@tools/ensure-packages.sh $(CI_PACKAGES)

clean:
	rm -rf build
