# Provides the target business_crypto: libcrypto of BoringSSL (default) or OpenSSL 3.
# Only common/ links it; the sources see which one it is through BUSINESS_CRYPTO_OPENSSL.
add_library(business_crypto INTERFACE)

if(BUSINESS_CRYPTO STREQUAL "BoringSSL")
  # Debian's android-libboringssl-dev keeps headers and library in "android" subfolders and
  # ships no pkg-config file; looking only there keeps OpenSSL's same-named files out.
  # The -dev package exists for one architecture only, so a cross build links the target's
  # libcrypto.so.0 from the runtime package (android-libboringssl:<arch>) and compiles against
  # the host's headers, which are the same for every architecture.
  find_path(BORINGSSL_INCLUDE_DIR NAMES openssl/is_boringssl.h
            PATHS /usr/include/android NO_DEFAULT_PATH)
  find_library(BORINGSSL_CRYPTO_LIBRARY NAMES crypto libcrypto.so.0
               PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android /usr/lib/android
               NO_DEFAULT_PATH)
  if(NOT BORINGSSL_INCLUDE_DIR OR NOT BORINGSSL_CRYPTO_LIBRARY)
    message(FATAL_ERROR "BoringSSL not found (Debian: apt-get install android-libboringssl-dev, "
                        "and android-libboringssl:<arch> for a cross build); "
                        "set BORINGSSL_INCLUDE_DIR and BORINGSSL_CRYPTO_LIBRARY, "
                        "or configure with -DBUSINESS_CRYPTO=OpenSSL")
  endif()
  target_include_directories(business_crypto SYSTEM INTERFACE ${BORINGSSL_INCLUDE_DIR})
  target_link_libraries(business_crypto INTERFACE ${BORINGSSL_CRYPTO_LIBRARY})
  message(STATUS "Crypto library: BoringSSL (${BORINGSSL_CRYPTO_LIBRARY})")
elseif(BUSINESS_CRYPTO STREQUAL "OpenSSL")
  find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
  target_compile_definitions(business_crypto INTERFACE BUSINESS_CRYPTO_OPENSSL=1)
  # The two programs link libcrypto statically: its thousands of symbol relocations are then
  # resolved once, when they are linked, instead of at every start. Programs opt in with the
  # target property BUSINESS_STATIC_CRYPTO; the tests keep the shared library, whose internal
  # calls their link-time fault injection must not see.
  option(BUSINESS_OPENSSL_STATIC "Link OpenSSL's libcrypto statically into the programs" ON)
  find_library(OPENSSL_STATIC_CRYPTO_LIBRARY NAMES libcrypto.a)
  if(BUSINESS_OPENSSL_STATIC AND OPENSSL_STATIC_CRYPTO_LIBRARY)
    find_package(Threads REQUIRED)
    set(static "$<BOOL:$<TARGET_PROPERTY:BUSINESS_STATIC_CRYPTO>>")
    target_include_directories(business_crypto SYSTEM INTERFACE ${OPENSSL_INCLUDE_DIR})
    target_link_libraries(business_crypto INTERFACE
      "$<${static}:${OPENSSL_STATIC_CRYPTO_LIBRARY}>" "$<${static}:Threads::Threads>"
      "$<${static}:${CMAKE_DL_LIBS}>" "$<$<NOT:${static}>:OpenSSL::Crypto>")
    message(STATUS "Crypto library: OpenSSL ${OPENSSL_VERSION}, static in the programs")
  else()
    target_link_libraries(business_crypto INTERFACE OpenSSL::Crypto)
    message(STATUS "Crypto library: OpenSSL ${OPENSSL_VERSION}")
  endif()
else()
  message(FATAL_ERROR "BUSINESS_CRYPTO must be BoringSSL or OpenSSL, not '${BUSINESS_CRYPTO}'")
endif()
