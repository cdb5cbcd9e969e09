cmake_minimum_required(VERSION 3.25)
# The shared library exports exactly what its installed headers declare.
#
# Installs the build into a scratch prefix, then compares the dynamic symbol
# table of the installed shared library (nm -D --defined-only) with:
# - C: every function the installed C headers declare (as the C compiler sees
#   them, through -aux-info; static functions excluded) and every object
#   they declare with "extern" at file scope.  Both directions: an exported C
#   symbol must be declared, and a declared one must be exported.
# - C++: every exported C++ symbol, demangled, must belong to a class or be a
#   function that an installed support header marks with TK_SUPPORT_API
#   ("class TK_SUPPORT_API Name", "struct TK_SUPPORT_API Name", or
#   "TK_SUPPORT_API <type> name(" for functions): a component of its
#   qualified name is such a class, or its last component is such a function.
#   Unmangled objects of the support headers ("TK_SUPPORT_API extern <type>
#   name;") count as declared.
# - Test seams: the functions that tests, benchmarks and fuzz targets reach
#   through internal headers and the static library are neither exported nor
#   declared in an installed header (listed by name: mp_test_bit,
#   rsa_fermat_test and rsa_keygen_self_test are ordinary interface).
include(${CMAKE_CURRENT_LIST_DIR}/install_util.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
tkcrypt_install_into(${prefix})
set(inc ${prefix}/include/tkcrypt)
file(GLOB_RECURSE libs ${prefix}/lib*/libtkcrypt.so)
list(GET libs 0 lib)

# Appends to listvar the object names of the declarations in a flat header
# text (see tkcrypt_flat_header) that match pattern: "<...> name;" or
# "<...> name[...];".
function(tkcrypt_extern_objects text pattern listvar)
  set(names ${${listvar}})
  string(REGEX MATCHALL "${pattern}" decls "${text}")
  foreach(d IN LISTS decls)
    if(d MATCHES "([A-Za-z_][A-Za-z0-9_]*) *(\\[[A-Za-z0-9_ +*]*\\] *)*`$")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${listvar} ${names} PARENT_SCOPE)
endfunction()

# ---- what the shared library exports
execute_process(COMMAND ${NM} -D --defined-only ${lib} OUTPUT_VARIABLE raw RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${lib}")
endif()
string(REPLACE "\n" ";" lines "${raw}")
set(exported_c "")
set(exported_cxx "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* +([A-Za-z]) +([^ ]+)$")
    set(name ${CMAKE_MATCH_2})
    string(REGEX REPLACE "@.*" "" name "${name}")
    if(name MATCHES "^_Z")
      list(APPEND exported_cxx ${name})
    else()
      list(APPEND exported_c ${name})
    endif()
  endif()
endforeach()

# ---- what the installed C headers declare (C_COMPILER is a GCC: -aux-info)
if(NOT C_COMPILER)
  message(FATAL_ERROR "no gcc found: the declarations are listed with gcc -aux-info")
endif()
file(GLOB_RECURSE headers RELATIVE ${inc} ${inc}/*.h)
list(FILTER headers EXCLUDE REGEX "^support/")
set(src "")
foreach(h ${headers})
  string(APPEND src "#include \"${h}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/declared.c "${src}")
execute_process(COMMAND ${C_COMPILER} -std=c99 -I${inc} -aux-info ${WORK_DIR}/aux.txt -fsyntax-only
  ${WORK_DIR}/declared.c RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed C headers do not compile: ${err}")
endif()
file(STRINGS ${WORK_DIR}/aux.txt aux)
set(declared "")
foreach(line IN LISTS aux)
  string(FIND "${line}" "/* ${inc}/" at)
  if(NOT at EQUAL 0)
    continue()
  endif()
  string(REGEX REPLACE "^/\\*[^*]*\\*/ *" "" decl "${line}")
  if(decl MATCHES "^static ")
    continue()
  endif()
  if(decl MATCHES "([A-Za-z_][A-Za-z0-9_]*) \\(")
    list(APPEND declared ${CMAKE_MATCH_1})
  endif()
endforeach()
# Objects: file-scope "extern" declarations that are not functions.
foreach(h ${headers})
  tkcrypt_flat_header(${inc}/${h} text)
  tkcrypt_extern_objects("${text}" "extern [^`{}\"()]*`" declared)
endforeach()
list(REMOVE_DUPLICATES declared)

set(problems "")
foreach(name IN LISTS declared)
  if(NOT name IN_LIST exported_c)
    string(APPEND problems "  declared in an installed header but not exported: ${name}\n")
  endif()
endforeach()

# ---- C++: only what TK_SUPPORT_API marks
set(api_classes "")
set(api_functions "")
set(api_objects "")
file(GLOB support_headers ${inc}/support/*.h)
foreach(h IN LISTS support_headers)
  tkcrypt_flat_header(${h} text)
  # Objects: "TK_SUPPORT_API extern <type> name;" (or name[...]), not mangled.
  tkcrypt_extern_objects("${text}" "TK_SUPPORT_API extern [^`{}()]*`" api_objects)
  string(REGEX MATCHALL "(class|struct) TK_SUPPORT_API [A-Za-z_][A-Za-z0-9_]*" found "${text}")
  foreach(f IN LISTS found)
    string(REGEX REPLACE ".* " "" f "${f}")
    list(APPEND api_classes ${f})
  endforeach()
  string(REGEX MATCHALL "TK_SUPPORT_API [^`{}()]*(operator[^(]*|[A-Za-z_][A-Za-z0-9_]*) ?\\(" found "${text}")
  foreach(f IN LISTS found)
    if(f MATCHES "^TK_SUPPORT_API (class|struct) ")
      continue()
    endif()
    string(REGEX REPLACE " ?\\($" "" f "${f}")
    if(f MATCHES "(operator.*)$")
      set(f "${CMAKE_MATCH_1}")
    else()
      string(REGEX REPLACE ".*[^A-Za-z0-9_]" "" f "${f}")
    endif()
    string(STRIP "${f}" f)
    list(APPEND api_functions "${f}")
  endforeach()
endforeach()
if(exported_cxx)
  string(REPLACE ";" "\n" mangled "${exported_cxx}")
  file(WRITE ${WORK_DIR}/mangled.txt "${mangled}\n")
  execute_process(COMMAND ${CXXFILT} INPUT_FILE ${WORK_DIR}/mangled.txt OUTPUT_VARIABLE demangled
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "c++filt failed")
  endif()
  string(REPLACE "\n" ";" demangled "${demangled}")
  foreach(d IN LISTS demangled)
    if(d STREQUAL "")
      continue()
    endif()
    set(name "${d}")
    string(REGEX REPLACE "^(typeinfo name|typeinfo|vtable|VTT|construction vtable|guard variable|non-virtual thunk|virtual thunk|covariant return thunk) (for|to) " "" name "${name}")
    # Drop template arguments, then the parameter list.
    set(prev "")
    while(NOT prev STREQUAL name)
      set(prev "${name}")
      string(REGEX REPLACE "<[^<>]*>" "" name "${name}")
    endwhile()
    string(REGEX REPLACE "\\(.*" "" name "${name}")
    string(REGEX REPLACE "^.* " "" name "${name}")
    string(REPLACE "::" ";" parts "${name}")
    set(ok FALSE)
    foreach(p IN LISTS parts)
      if(p IN_LIST api_classes)
        set(ok TRUE)
      endif()
    endforeach()
    set(last "")
    if(parts)
      list(GET parts -1 last)
    endif()
    if(last IN_LIST api_functions)
      set(ok TRUE)
    endif()
    if(NOT ok)
      string(APPEND problems "  C++ symbol not marked TK_SUPPORT_API in an installed header: ${d}\n")
    endif()
  endforeach()
endif()

foreach(name IN LISTS exported_c)
  if(NOT name IN_LIST declared AND NOT name IN_LIST api_objects)
    string(APPEND problems "  exported but not declared in an installed header: ${name}\n")
  endif()
endforeach()

set(seams
  tkmem_test_fail_at tkmem_test_fail_from tkmem_test_calls tkmem_test_track
  tkmem_test_live_blocks tkmem_test_unwiped_frees tkmem_test_reset_counters
  cpu_test_force cpu_test_reset cpu_test_identify_count cpu_identify_from cpu_read_leaves
  mont_test_digit_variant mont_sqr_generic_words mont_mul_generic_words
  rsa_prime_search_test_stats)
foreach(name IN LISTS seams)
  if(name IN_LIST exported_c)
    string(APPEND problems "  test seam exported: ${name}\n")
  endif()
  if(name IN_LIST declared)
    string(APPEND problems "  test seam declared in an installed header: ${name}\n")
  endif()
endforeach()

list(LENGTH exported_c nc)
list(LENGTH exported_cxx ncxx)
if(problems)
  message(FATAL_ERROR "exported symbols of ${lib} do not match the installed headers:\n${problems}")
endif()
message(STATUS "exported: ${nc} C symbols, ${ncxx} C++ symbols, all declared by the installed headers")
