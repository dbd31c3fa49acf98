# Produces the object library business_build_note: the ELF note that names this build by its
# container key ID and the project's version (common/build_note.h), linked into both programs
# for `business-provision build-id` to read. The source is generated from the container key
# file that ContainerKey.cmake checked, by the script the platform build's genrule runs too, so
# that both builds hash the key's bytes the same way.

set(business_note_source "${CMAKE_BINARY_DIR}/generated/build_note.cc")
execute_process(COMMAND sh "${business_key_script}" --build-note "${business_key_file}"
                OUTPUT_VARIABLE business_note ERROR_VARIABLE business_note_error
                RESULT_VARIABLE business_note_result)
if(NOT business_note_result EQUAL 0)
  message(FATAL_ERROR "BUSINESS_CONTAINER_KEY_FILE: ${business_note_error}")
endif()
file(CONFIGURE OUTPUT "${business_note_source}" CONTENT "${business_note}" @ONLY)
unset(business_note)

add_library(business_build_note OBJECT "${business_note_source}")
target_include_directories(business_build_note PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(business_build_note PRIVATE
                           BUSINESS_PROJECT_VERSION="${PROJECT_VERSION}")
