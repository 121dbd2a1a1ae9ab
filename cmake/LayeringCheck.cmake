# Checks the layer order of the components: run by CTest as layering.includes, or by hand with
#   cmake -DINPUTS=<build>/LayeringInputs.cmake -P cmake/LayeringCheck.cmake
# INPUTS (written at configure time) sets ROOT, the source tree; COMPONENTS, the components in layer
# order; TREES, the trees to check (Source, and tests when the suite is built); and for each component C
# with a test program, C_TEST_LINKS, the components that program links. The build runs the same check
# before it compiles, and again whenever a source file changes.
#
# A file under Source/<C>/ may include the headers of C and of the components before it. A file under
# tests/<C>/ may include those too, the headers of the components its test program links, and any
# header of the tests (a fixture or helper kept under tests/). A header is named from the top of its
# tree ("vt/Terminal.h"), never by a path relative to the includer ("../vt/Terminal.h"), which would
# walk past the layer order unseen. Every other include is named with its file and line, and the check
# fails.

cmake_minimum_required(VERSION 3.25)

if(NOT INPUTS)
  message(FATAL_ERROR "LayeringCheck: pass -DINPUTS=<the build's LayeringInputs.cmake>")
endif()
include(${INPUTS})

set(_layer 0)
foreach(component IN LISTS COMPONENTS)
  set(_rank_${component} ${_layer})
  math(EXPR _layer "${_layer} + 1")
endforeach()

set(_faults 0)

# _layering_fault(<message>): reports one fault.
macro(_layering_fault text)
  message("${text}")
  math(EXPR _faults "${_faults} + 1")
endmacro()

# _layering_line(<file> <text> <out>): the number of the first line of <file> that reads <text>.
function(_layering_line file text out)
  file(READ ${file} content)
  string(FIND "${content}" "${text}" at)
  string(SUBSTRING "${content}" 0 ${at} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks count)
  math(EXPR count "${count} + 1")
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# _layering_check_tree(<tree>): checks every source file under ROOT/<tree>/<component>/.
function(_layering_check_tree tree)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${tree}/*.h ${ROOT}/${tree}/*.hpp ${ROOT}/${tree}/*.c
    ${ROOT}/${tree}/*.cpp ${ROOT}/${tree}/*.inc)
  list(SORT files)
  foreach(file IN LISTS files)
    string(REGEX MATCH "^${tree}/([^/]+)/" _ ${file})
    set(owner ${CMAKE_MATCH_1})
    if(owner STREQUAL "" OR NOT DEFINED _rank_${owner})
      _layering_fault("${file}: not in the directory of a component of the layer order")
      continue()
    endif()
    set(allowed ${${owner}_TEST_LINKS})
    if(NOT tree STREQUAL "tests")
      set(allowed "")
    endif()
    file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
    foreach(line IN LISTS includes)
      if(line MATCHES "[<\"]\\.\\.?/")
        string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" _ "${line}")
        _layering_line(${ROOT}/${file} "${line}" number)
        _layering_fault("${file}:${number}: ${owner} includes ${CMAKE_MATCH_1} by a relative path; name it from its component (component/File.h)")
        continue()
      endif()
      string(REGEX MATCH "[<\"]([^/>\"]+)/[^>\"]+[>\"]" _ "${line}")
      set(used ${CMAKE_MATCH_1})
      if(used STREQUAL "" OR NOT DEFINED _rank_${used} OR _rank_${used} LESS_EQUAL _rank_${owner})
        continue()
      endif()
      string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" _ "${line}")
      set(header ${CMAKE_MATCH_1})
      if(tree STREQUAL "tests" AND NOT EXISTS ${ROOT}/Source/${header} AND EXISTS ${ROOT}/tests/${header})
        continue() # a header of the tests
      endif()
      if(used IN_LIST allowed)
        continue()
      endif()
      _layering_line(${ROOT}/${file} "${line}" number)
      _layering_fault("${file}:${number}: ${owner} includes ${header}, of ${used}, which comes after ${owner} in the layer order")
    endforeach()
  endforeach()
  set(_faults ${_faults} PARENT_SCOPE)
endfunction()

if(NOT DEFINED TREES)
  set(TREES Source tests)
endif()
foreach(tree IN LISTS TREES)
  _layering_check_tree(${tree})
endforeach()

if(_faults GREATER 0)
  string(REPLACE ";" " " order "${COMPONENTS}")
  message(FATAL_ERROR "${_faults} include(s) against the layer order (${order})")
endif()
list(LENGTH COMPONENTS count)
message("The includes of Source/ and tests/ keep the layer order of ${count} components")
