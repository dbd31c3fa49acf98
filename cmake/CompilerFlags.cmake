# Warnings, hardening and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
if(BUSINESS_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

# 32-bit glibc keeps 32-bit off_t, ino_t and time_t unless asked: fstat then fails with EOVERFLOW
# on a file system whose inode numbers exceed 32 bits, and readdir on 64-bit directory offsets.
# The C library's headers turn the calls into their 64-bit entry points (open64, ...), which the
# tests' fault injection wraps in their place.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

# Hardened code generation, on by default. -frecord-gcc-switches keeps the command lines in the
# binaries, so that the ELF check can see flags that leave no other trace.
option(BUSINESS_HARDEN "Build hardened executables (PIE, RELRO, stack protection, fortify)" ON)
if(BUSINESS_HARDEN)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -frecord-gcc-switches)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-fcf-protection=full)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    # Return addresses signed (PAC) and indirect branch targets marked (BTI), as on the platform.
    add_compile_options(-mbranch-protection=standard)
  endif()
  # Fortification needs the optimiser; -U first, in case the compiler predefines it.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()

# Linking the C++ runtime statically spares every start of the inspector the loading and symbol
# relocation of libstdc++ and libgcc_s, which would be most of its start-up time.
option(BUSINESS_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc statically into the programs" ON)
if(BUSINESS_STATIC_CXX_RUNTIME AND NOT BUSINESS_SANITIZE AND NOT BUSINESS_FUZZ)
  add_link_options(-static-libstdc++ -static-libgcc)
endif()
add_link_options(LINKER:--as-needed LINKER:-O1)

# Every function and object in a section of its own, so that the linker drops what the program
# never reaches: a library here serves both programs and the tests, and each program uses part
# of it. The fuzz build, whose size does not matter, goes without.
if(NOT BUSINESS_FUZZ)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(LINKER:--gc-sections)
endif()

# Relative relocations packed into a DT_RELR table: a position-independent program's pointers
# into itself, otherwise 24 bytes each (8 on 32-bit ARM) to store, to read and to apply at
# every start. Only where the linker has the option (binutils 2.38 on x86-64) and the C
# library's loader applies the table (glibc 2.36, which the linker then requires). A linker
# without it for the target, as Debian 12's for 64- and 32-bit ARM, warns that it ignores it and
# succeeds, which check_linker_flag does not see for a LINKER: flag; the warning is what counts.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS LINKER:-z,pack-relative-relocs)
check_cxx_source_compiles("int main() { return 0; }" BUSINESS_LINKER_HAS_DT_RELR
                          FAIL_REGEX "pack-relative-relocs ignored")
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(BUSINESS_LINKER_HAS_DT_RELR)
  add_link_options(LINKER:-z,pack-relative-relocs)
endif()

if(BUSINESS_SANITIZE)
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${sanitizer_flags})
  add_link_options(${sanitizer_flags})
endif()

# The coverage build of the fuzzers replays their corpora to count what they reach: source-based
# coverage instead of the sanitizers, whose checks would only slow the replay and blur its count.
option(BUSINESS_FUZZ_COVERAGE "Build the fuzz targets for coverage (with BUSINESS_FUZZ)" OFF)
if(BUSINESS_FUZZ AND BUSINESS_FUZZ_COVERAGE)
  add_compile_options(-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate -fcoverage-mapping)
elseif(BUSINESS_FUZZ)
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                 -fno-omit-frame-pointer)
  add_compile_options(${fuzz_flags})
  add_link_options(-fsanitize=address,undefined)
endif()
