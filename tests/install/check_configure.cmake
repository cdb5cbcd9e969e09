cmake_minimum_required(VERSION 3.25)
# Configure-time behaviour a new user meets, each in a fresh build directory
# configured from a working directory outside the source tree:
# - a relative TKCRYPT_PUBLIC_KEY_FILE is taken from the source directory;
# - without GoogleTest, TKCRYPT_TESTS=AUTO (the default) configures and
#   leaves the tests out, TKCRYPT_TESTS=ON stops with a clear message.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/elsewhere)
set(common -DTKCRYPT_BENCH=OFF -DTKCRYPT_EXAMPLES=OFF)

function(configure name expect_ok)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name} ${common} ${ARGN}
    WORKING_DIRECTORY ${WORK_DIR}/elsewhere RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure failed:\n${out}\n${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure should have failed:\n${out}\n${err}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()

configure(relative_key TRUE -DTKCRYPT_TESTS=OFF
  -DTKCRYPT_PUBLIC_KEY_FILE=tests/vectors/sig/other_key_public.txt)
file(STRINGS ${SOURCE_DIR}/tests/vectors/sig/other_key_public.txt line REGEX "^modulus")
string(REGEX REPLACE "^modulus = " "" modulus "${line}")
file(READ ${WORK_DIR}/relative_key/generated/tkcrypt_public_key.h header)
string(FIND "${header}" "${modulus}" at)
if(at LESS 0)
  message(FATAL_ERROR "relative_key: the built-in key is not the one named")
endif()

configure(no_gtest_auto TRUE -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE)
if(NOT out MATCHES "GoogleTest not found")
  message(FATAL_ERROR "no_gtest_auto: no note that the tests are left out:\n${out}")
endif()
if(EXISTS ${WORK_DIR}/no_gtest_auto/tests)
  message(FATAL_ERROR "no_gtest_auto: the tests were configured")
endif()

configure(no_gtest_on FALSE -DTKCRYPT_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE)
if(NOT out MATCHES "TKCRYPT_TESTS=ON but GoogleTest was not found")
  message(FATAL_ERROR "no_gtest_on: unclear failure:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
