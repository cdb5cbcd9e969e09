# Helpers of the install checks (included by check_install.cmake and
# check_symbols.cmake).

# Installs the build at BINARY_DIR into prefix (a fresh directory).
function(tkcrypt_install_into prefix)
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
  endif()
endfunction()

# Configures and builds the consumer project in dir against prefix (extra
# arguments go to its configure), stopping with the output on failure.
function(tkcrypt_build_consumer dir prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -DCMAKE_PREFIX_PATH=${prefix} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure of ${dir} failed:\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}/build
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build of ${dir} failed:\n${out}\n${err}")
  endif()
endfunction()

# Header text without comments, white space runs as one space, and ";"
# replaced by "`" (a semicolon would split CMake lists of matches).
function(tkcrypt_flat_header path outvar)
  file(READ ${path} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX REPLACE "#define TK_SUPPORT_API[^\n]*" " " text "${text}")
  string(REGEX REPLACE "[\n\t ]+" " " text "${text}")
  string(REPLACE ";" "`" text "${text}")
  set(${outvar} "${text}" PARENT_SCOPE)
endfunction()
