# business_link_fault_injection(TARGET): TARGET calls the platform and libcrypto through the
# wrappers of tests/support/fault_injection.cc, which pass straight through until a FaultPlan
# is armed. The tests and the fuzzers that inject faults link it.
#
# With 64-bit offsets and time on a 32-bit build (cmake/CompilerFlags.cmake), glibc's headers
# bind open and fstat to other entry points; those are the names to wrap.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(BUSINESS_OPEN_ENTRY open64)
  set(BUSINESS_FSTAT_ENTRY __fstat64_time64)
else()
  set(BUSINESS_OPEN_ENTRY open)
  set(BUSINESS_FSTAT_ENTRY fstat)
endif()
set(BUSINESS_WRAPPED_CALLS ${BUSINESS_OPEN_ENTRY} ${BUSINESS_FSTAT_ENTRY}
    read write fchmod fsync close rename unlink unlinkat getpid RAND_bytes EVP_CIPHER_CTX_new
    EVP_DecryptFinal_ex)
if(BUSINESS_CRYPTO STREQUAL "BoringSSL")
  list(APPEND BUSINESS_WRAPPED_CALLS EVP_AEAD_CTX_init EVP_AEAD_CTX_open_gather)
endif()

# Object library, so that its __wrap_ definitions are linked whatever the library order.
add_library(business_fault_injection OBJECT ${PROJECT_SOURCE_DIR}/tests/support/fault_injection.cc)
target_include_directories(business_fault_injection PRIVATE ${PROJECT_SOURCE_DIR})
# Public, so that its users see which libcrypto they run against and which calls are wrapped.
target_link_libraries(business_fault_injection PUBLIC business_crypto)
target_compile_definitions(business_fault_injection PRIVATE
  BUSINESS_OPEN_ENTRY=${BUSINESS_OPEN_ENTRY} BUSINESS_FSTAT_ENTRY=${BUSINESS_FSTAT_ENTRY})

function(business_link_fault_injection target)
  target_link_libraries(${target} PRIVATE business_fault_injection)
  foreach(call IN LISTS BUSINESS_WRAPPED_CALLS)
    target_link_options(${target} PRIVATE "LINKER:--wrap=${call}")
  endforeach()
endfunction()
