# Checks that the shared library's dynamic symbol table defines exactly the
# functions the public headers declare.
#   cmake -DNM=<nm> -DLIBRARY=<libcellshot.so> -DHEADERS=<cellshot.h>,<cellshot_term.h> -P check_exports.cmake
# Declarations start their line with CELLSHOT_API; the name is the first
# cellshot_ word followed by its parameter list.
string(REPLACE "," ";" HEADERS "${HEADERS}")
set(header_lines "")
foreach(header IN LISTS HEADERS)
  file(STRINGS "${header}" lines_of_header REGEX "^CELLSHOT_API")
  list(APPEND header_lines ${lines_of_header})
endforeach()
set(declared "")
foreach(line IN LISTS header_lines)
  if(line STREQUAL "")  # the list splits a declaration at its closing ';'
    continue()
  endif()
  if(NOT line MATCHES "[ *](cellshot_[A-Za-z0-9_]+) *\\(")
    message(FATAL_ERROR "cannot read the function name in: ${line}")
  endif()
  list(APPEND declared "${CMAKE_MATCH_1}")
endforeach()
list(SORT declared)
if(NOT declared)
  message(FATAL_ERROR "no CELLSHOT_API declarations found in ${HEADERS}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(defined "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@@version]"
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +([^@ ]+).*$" "\\1" name "${line}")
  list(APPEND defined "${name}")
endforeach()
list(SORT defined)

if(NOT defined STREQUAL declared)
  message(FATAL_ERROR "dynamic symbols differ from the header\n  header:  ${declared}\n  library: ${defined}")
endif()
message(STATUS "exported: ${defined}")
