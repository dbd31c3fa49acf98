# business_container_key_file_problem(PATH OUT) sets OUT to what is wrong with the container key
# file PATH, in words, or to "" when it holds a container key: 64 hexadecimal digits on one line,
# followed by a line feed or by nothing. The words never quote the file's contents, only its
# size, counts and positions, so that no key digit reaches a log.
# tools/container-key/generate-key-tables.sh, which the platform build runs without CMake,
# refuses the same files with the same words.
#
# As a script it checks one file and fails with that message:
#   cmake -DBUSINESS_CONTAINER_KEY_FILE=PATH -P cmake/CheckContainerKeyFile.cmake

# A file longer than this cannot be a key; it is refused without being read.
set(BUSINESS_CONTAINER_KEY_FILE_MAX_SIZE 1024)
set(BUSINESS_CONTAINER_KEY_RULE "a container key is 64 hexadecimal digits (32 bytes), on one line")

# The problem with |hex|, the bytes of a key file in hex pairs (file(READ ... HEX)).
function(business_container_key_content_problem hex out)
  set(rule "${BUSINESS_CONTAINER_KEY_RULE}")
  string(REGEX REPLACE "0a$" "" body "${hex}")
  set(digit "(3[0-9]|4[1-6]|6[1-6])")  # 0-9, A-F, a-f
  if(hex MATCHES "0d0a$")
    set(problem "ends its line with CR LF; save it with a line feed (LF) alone or none at all")
  elseif(body MATCHES "^(..)*0a")
    set(problem "holds more than one line; ${rule}")
  elseif(NOT body MATCHES "^${digit}*$")
    set(length 0)
    if(body MATCHES "^${digit}+")
      string(LENGTH "${CMAKE_MATCH_0}" length)
    endif()
    math(EXPR position "${length} / 2 + 1")
    set(problem "holds a character that is not a hexadecimal digit at byte ${position}; ${rule}")
  else()
    string(LENGTH "${body}" length)
    math(EXPR count "${length} / 2")
    if(count EQUAL 64)
      set(problem "")
    else()
      set(problem "holds ${count} hexadecimal digits; a container key is 64 (32 bytes), on one line")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

function(business_container_key_file_problem path out)
  set(rule "${BUSINESS_CONTAINER_KEY_RULE}")
  set(problem "")
  if(IS_DIRECTORY "${path}")
    set(problem "is a directory, not a file")
  elseif(NOT EXISTS "${path}")
    # if(EXISTS) is false for a file that exists but cannot be read too; test(1) tells which.
    execute_process(COMMAND test -e "${path}" RESULT_VARIABLE missing)
    if(missing)
      set(problem "does not exist")
    else()
      set(problem "cannot be read")
    endif()
  else()
    file(SIZE "${path}" size)
    if(size EQUAL 0)
      set(problem "is empty; ${rule}")
    elseif(size GREATER BUSINESS_CONTAINER_KEY_FILE_MAX_SIZE)
      set(problem "is ${size} bytes long; ${rule}")
    else()
      file(READ "${path}" hex HEX)
      business_container_key_content_problem("${hex}" problem)
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT BUSINESS_CONTAINER_KEY_FILE)
    message(FATAL_ERROR "usage: cmake -DBUSINESS_CONTAINER_KEY_FILE=PATH -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  business_container_key_file_problem("${BUSINESS_CONTAINER_KEY_FILE}" problem)
  if(problem)
    message(FATAL_ERROR "BUSINESS_CONTAINER_KEY_FILE ${BUSINESS_CONTAINER_KEY_FILE}: ${problem}")
  endif()
endif()
