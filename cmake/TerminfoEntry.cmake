# cmake -DSOURCE=<TerminfoSource.cpp> -DTEXT=<file.terminfo> -DDIRECTORY=<dir> -DTIC=<tic> -P TerminfoEntry.cmake
# Takes the terminal's description out of the source file that answers the capability queries, so the
# installed entry and the program's answers are the same text, and compiles it into DIRECTORY.
file(READ "${SOURCE}" source)
set(opening "R\"terminfo(")
string(FIND "${source}" "${opening}" start)
string(FIND "${source}" ")terminfo\"" end)
if(start EQUAL -1 OR end EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "${SOURCE} holds no R\"terminfo(...)terminfo\" text")
endif()
string(LENGTH "${opening}" openingLength)
math(EXPR start "${start} + ${openingLength}")
math(EXPR length "${end} - ${start}")
string(SUBSTRING "${source}" ${start} ${length} text)
file(WRITE "${TEXT}" "${text}")
file(REMOVE_RECURSE "${DIRECTORY}")
file(MAKE_DIRECTORY "${DIRECTORY}")
# -x keeps the extensions (Tc, Smulx, Setulc, Sync, ...) that make the entry worth having.
execute_process(COMMAND "${TIC}" -x -o "${DIRECTORY}" "${TEXT}" RESULT_VARIABLE status ERROR_VARIABLE diagnostics)
if(NOT status EQUAL 0 OR NOT diagnostics STREQUAL "")
  message(FATAL_ERROR "tic refused ${TEXT}:\n${diagnostics}")
endif()
