# Shared build rules: warnings, sanitizers and the per-component helpers.

add_library(halcyrune_options INTERFACE)
target_compile_options(halcyrune_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
target_include_directories(halcyrune_options INTERFACE ${PROJECT_SOURCE_DIR}/Source)

# In a batch every file but the batch's own is included, so GCC takes a file's anonymous-namespace types
# for a header's and warns where its classes use them; the warning is meant for real headers only.
if(HALCYRUNE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(halcyrune_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

if(HALCYRUNE_WERROR)
  target_compile_options(halcyrune_options INTERFACE -Werror)
endif()

if(HALCYRUNE_SANITIZE)
  set(_halcyrune_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The tests' own code (targets marked HALCYRUNE_TEST_CODE, see halcyrune_test_program) keeps the
  # address checks and the arithmetic, bounds and control-flow undefined-behaviour checks, and leaves out
  # the ones GCC emits at nearly every load, pointer use or call of -O0 code: null, alignment, object
  # size, bool and enum loads, pointer overflow, dynamic types, nonnull attributes and builtins. They cost
  # that code four tenths of its compile time and check the harness, not what it drives; the components
  # keep every check. A null pointer followed in a test is still reported by the address sanitizer.
  # The choice is made here, among the interface's own options, because a later -fsanitize=undefined
  # turns back on whatever an earlier -fno-sanitize of the target's left out.
  set(_halcyrune_test_san -fsanitize=address,shift,signed-integer-overflow,bounds,integer-divide-by-zero
    -fsanitize=vla-bound,return,unreachable,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  set(_halcyrune_test_code $<BOOL:$<TARGET_PROPERTY:HALCYRUNE_TEST_CODE>>)
  foreach(option IN LISTS _halcyrune_san)
    target_compile_options(halcyrune_options INTERFACE $<$<NOT:${_halcyrune_test_code}>:${option}>)
  endforeach()
  foreach(option IN LISTS _halcyrune_test_san)
    target_compile_options(halcyrune_options INTERFACE $<${_halcyrune_test_code}:${option}>)
  endforeach()
  target_link_options(halcyrune_options INTERFACE ${_halcyrune_san})
  # In a Debug build the components' own code runs at -O1 under the sanitizers: that is where the suite
  # spends its time (parsers, walks, renderers), and it runs several times faster than at -O0 with every
  # report still naming its frames. The tests' own code, most of what is compiled, stays at -O0.
  set(HALCYRUNE_COMPONENT_OPTIONS $<$<CONFIG:Debug>:-O1>)
  # Reports need function names and lines, not variables and types: the line tables alone (-g1) compile
  # an eighth faster than full debug information and link smaller programs.
  target_compile_options(halcyrune_options INTERFACE $<$<CONFIG:Debug>:-g1>)
endif()

# The tests' own code is compiled at -O1 in a Release build: the components they check keep the build
# type's optimisation (what users run), and the tables of cases, most of what is compiled, build in a
# third less time. At -O1 GCC 12 cannot follow std::optional's storage and reports its strings as maybe
# uninitialized, so that warning is left to the components' -O3 code (the Debug build's -O0 never had it).
# Every test program is compiled with -pthread, which the toolkit's own flags bring to some: the macro it
# defines is one the precompiled header below must see the same in every program that includes it.
set(HALCYRUNE_TEST_OPTIONS $<$<CONFIG:Release>:-O1> $<$<CONFIG:Release>:-Wno-maybe-uninitialized> -pthread)

# The test programs are linked at a fixed address. Every test is a process of its own, and a
# position-independent program under AddressSanitizer carries about a million relative relocations
# (the instrumented globals' descriptions), which the loader applied and the kernel copied page by page
# before each test began: half of an empty test's start. Address randomisation guards nothing here.
set(HALCYRUNE_TEST_LINK_OPTIONS -no-pie)

# A test program's sources are batched sixteen to a batch, as the components' are: most of a test batch's
# parse is the same GoogleTest and component headers, and the tables of cases are cheap to generate.
set(HALCYRUNE_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Test source files in one batch of a unity build")

# GoogleTest's and GoogleMock's headers, parsed once for the whole build into a precompiled header that
# every test program of more than one batch reuses: alone they take a few seconds to parse, more than many
# a test file's own code, and a header of each program's own cost CI's two cores a minute of build.
# Every test program compiles with the same options, which is what lets them share it.
function(halcyrune_gtest_header)
  if(TARGET halcyrune_gtest_header)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/halcyrune_gtest_header.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Carries the test programs' shared precompiled header.\n")
  add_library(halcyrune_gtest_header OBJECT ${source})
  target_link_libraries(halcyrune_gtest_header PRIVATE halcyrune_options GTest::gmock GTest::gtest)
  target_compile_options(halcyrune_gtest_header PRIVATE ${HALCYRUNE_TEST_OPTIONS})
  set_target_properties(halcyrune_gtest_header PROPERTIES HALCYRUNE_TEST_CODE ON UNITY_BUILD OFF)
  target_precompile_headers(halcyrune_gtest_header PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# halcyrune_test_program(<target> [GOOGLETEST])
# Compiles and links a program of the tests (a test executable or a program a test runs) as test code:
# the tests' optimisation and sanitizer checks, the fixed-address link. A GOOGLETEST program of more than
# one batch includes the shared precompiled header of GoogleTest and GoogleMock.
function(halcyrune_test_program target)
  cmake_parse_arguments(ARG "GOOGLETEST" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${HALCYRUNE_TEST_OPTIONS})
  target_link_options(${target} PRIVATE ${HALCYRUNE_TEST_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES HALCYRUNE_TEST_CODE ON
    UNITY_BUILD_BATCH_SIZE ${HALCYRUNE_TEST_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(ARG_GOOGLETEST AND HALCYRUNE_UNITY_BUILD AND count GREATER HALCYRUNE_TEST_UNITY_BATCH_SIZE)
    halcyrune_gtest_header()
    target_precompile_headers(${target} REUSE_FROM halcyrune_gtest_header)
  endif()
endfunction()

# Every program is linked with lld when the compiler can use it: the sanitized test programs are large,
# and ld.bfd took several times as long to link each, most of it on one core at the end of the build.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld HALCYRUNE_HAVE_LLD)
if(HALCYRUNE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(HALCYRUNE_THREAD_SANITIZER)
  if(HALCYRUNE_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  set(_halcyrune_tsan -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(halcyrune_options INTERFACE ${_halcyrune_tsan})
  target_link_options(halcyrune_options INTERFACE ${_halcyrune_tsan})
endif()

if(HALCYRUNE_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Coverage instrumentation for every library that a fuzz target links.
  target_compile_options(halcyrune_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# halcyrune_component(<name> [DEPENDS <targets...>])
# Builds Source/<name>/*.cpp into the static library halcyrune_<name>.
function(halcyrune_component name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${stub} "")
    set(sources ${stub})
  endif()
  add_library(halcyrune_${name} STATIC ${sources})
  target_link_libraries(halcyrune_${name} PUBLIC halcyrune_options ${ARG_DEPENDS})
  target_compile_options(halcyrune_${name} PRIVATE ${HALCYRUNE_COMPONENT_OPTIONS})
endfunction()

# halcyrune_test_suites(<variable> <regex> <sources...>)
# Sets <variable> to the GoogleTest filter patterns (Suite.* and */Suite.* for the instantiated ones) of
# the suites declared in those of the sources whose text matches <regex>. CMake configures again when one
# of the sources changes, since a suite added to a file changes the list.
function(halcyrune_test_suites variable regex)
  set(suites)
  foreach(source IN LISTS ARGN)
    file(READ ${source} text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    if(NOT text MATCHES "${regex}")
      continue()
    endif()
    string(REGEX MATCHALL "\n(TEST|TEST_F|TEST_P|TYPED_TEST)\\(([A-Za-z0-9_]+)" declarations "${text}")
    foreach(declaration IN LISTS declarations)
      string(REGEX REPLACE ".*\\(" "" suite "${declaration}")
      list(APPEND suites "${suite}.*" "*/${suite}.*")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${variable} ${suites} PARENT_SCOPE)
endfunction()

# halcyrune_tests(<component> [LIBS <targets...>] [EXCLUDE <regex>] [SHARDS <count> | PROCESS_PER_TEST]
#                 [ALONE <filter>])
# Builds tests/<component>/*.cpp into one GoogleTest executable, <component>_tests; sources whose path
# matches EXCLUDE are left to an executable of their own.
#
# CTest runs the program as SHARDS processes (4 unless given), <component>.shard<i>, each running its
# share of the tests through GoogleTest's own sharding. A test process costs a tenth to a third of a
# second to start under the sanitizers, more than most of these tests take, and the pure components'
# tests share nothing between them that would make one process per test worth it. Programs whose tests
# set up process-wide state (fonts, the toolkit, environment read once) say PROCESS_PER_TEST: CTest
# then runs each test as a process of its own, named <component>.<Suite>.<Test>. A program where only
# some tests do names those in ALONE, a GoogleTest filter (patterns joined by ':'): each of them runs as
# a process of its own, the rest in the shards. Either way, a single test runs from the program itself:
# `<component>_tests --gtest_filter=Suite.Test`.
function(halcyrune_tests component)
  cmake_parse_arguments(ARG "PROCESS_PER_TEST" "EXCLUDE;SHARDS;ALONE" "LIBS" ${ARGN})
  # EXCLUDE is matched against paths relative to the test folder: a checkout under a folder named like an
  # excluded one would otherwise lose every test.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(TRANSFORM sources PREPEND "/")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT sources)
    return()
  endif()
  add_executable(${component}_tests ${sources})
  target_include_directories(${component}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  halcyrune_test_program(${component}_tests GOOGLETEST)
  target_link_libraries(${component}_tests PRIVATE halcyrune_${component} ${ARG_LIBS}
    GTest::gmock GTest::gtest GTest::gtest_main)
  if(ARG_PROCESS_PER_TEST)
    gtest_discover_tests(${component}_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "${component}."
      PROPERTIES TIMEOUT 300)
    return()
  endif()
  set(shard_command ${component}_tests)
  if(ARG_ALONE)
    gtest_discover_tests(${component}_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "${component}."
      TEST_FILTER "${ARG_ALONE}" PROPERTIES TIMEOUT 300)
    list(APPEND shard_command "--gtest_filter=-${ARG_ALONE}")
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 4)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(name ${component}.shard${shard})
    add_test(NAME ${name} COMMAND ${shard_command})
    # A shard takes many times an average test's time: started early, none is left running alone.
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 COST 10
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# halcyrune_bench(<component> [LIBS <targets...>])
# Builds bench/<component>/*.cpp into halcyrune_bench_<component>, part of the 'benchmarks' target.
function(halcyrune_bench component)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(halcyrune_bench_${component} EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(halcyrune_bench_${component} PRIVATE halcyrune_${component} ${ARG_LIBS}
    benchmark::benchmark benchmark::benchmark_main)
  add_dependencies(benchmarks halcyrune_bench_${component})
endfunction()

# halcyrune_shaders(<target>)
# Compiles the GLSL programs of shaders/ into NAME.vert.spv and NAME.frag.spv beside the executable
# <target>, which reads them from its own directory at run time.
set(HALCYRUNE_SHADER_PROGRAMS cell glyph decoration color boxfill overlay image backdrop)
function(halcyrune_shaders target)
  find_program(HALCYRUNE_GLSLC glslc REQUIRED)
  file(GLOB shader_includes CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/shaders/*.glsl)
  set(outputs)
  foreach(program IN LISTS HALCYRUNE_SHADER_PROGRAMS)
    foreach(stage vert frag)
      set(source ${PROJECT_SOURCE_DIR}/shaders/${program}.${stage})
      set(output ${CMAKE_CURRENT_BINARY_DIR}/${program}.${stage}.spv)
      add_custom_command(OUTPUT ${output}
        COMMAND ${HALCYRUNE_GLSLC} --target-env=vulkan1.1 -Werror -I ${PROJECT_SOURCE_DIR}/shaders
                -o ${output} ${source}
        DEPENDS ${source} ${shader_includes}
        COMMENT "Compiling shader ${program}.${stage}.spv for ${target}"
        VERBATIM)
      list(APPEND outputs ${output})
    endforeach()
  endforeach()
  add_custom_target(${target}_shaders DEPENDS ${outputs})
  add_dependencies(${target} ${target}_shaders)
  # The renderer loads them from beside the executable: installing it installs them too.
  set_property(TARGET ${target} PROPERTY HALCYRUNE_SHADER_FILES ${outputs})
endfunction()

# The GPU skip line with a reason other than "vulkan init failed": a regex has no negative look-ahead, so
# it names every way a reason can part from that text.
set(_reason "vulkan init failed")
string(LENGTH "${_reason}" _length)
math(EXPR _last "${_length} - 1")
set(_alternatives "")
foreach(i RANGE ${_last})
  string(SUBSTRING "${_reason}" 0 ${i} _prefix)
  string(SUBSTRING "${_reason}" ${i} 1 _char)
  list(APPEND _alternatives "${_prefix}[^${_char}]")
endforeach()
list(JOIN _alternatives "|" _alternatives)
set(HALCYRUNE_GPU_SKIP_FAILS "SKIP \\((${_alternatives})[^)]*the CPU/GPU oracle produced no GPU frame")

# halcyrune_add_selftest(<option> LABELS <labels...> [NAME <variant>] [ARGS <arguments...>]
#                        [ENV <NAME=value...>] [EXPECT <regex>] [STATUS <status>] [SKIP_REGEX <regex>]
#                        [FAIL_REGEX <regex>] [TIMEOUT <seconds>] [CONFIG <path>] [LONG])
# Runs `halcyrune-linux <option> [arguments]` as the CTest entry selftest.<name>[.<variant>] in a clean
# user: XDG_CONFIG_HOME and HOME point at an empty directory of the build, SHELL is /bin/sh, fonts come
# from the tests' fontconfig file, and APPIMAGE and every HALCYRUNE_* variable are removed before ENV is
# applied. Status 77 counts as skipped, as does output matching SKIP_REGEX (for the few skips that end
# with 0). EXPECT is a pattern the output must match, FAIL_REGEX one it must not; STATUS the exit status
# wanted (0 by default once EXPECT is given; a variant that expects a failure names its status).
# Label gpu runs on lavapipe, and fails on a CPU==GPU comparison skipped for want of a GPU frame and on a
# GPU skip for any reason but a device that would not initialise: a renderer that initialises and then
# draws nothing must not pass. Label display runs under `xvfb-run -a`. Each option is recorded so that a
# unit test can hold it against the mode table. CONFIG puts `--config <path>` before the option, so that
# the run starts from that file. LONG marks a run of half a minute or more, which CTest then starts among
# the first: started last, it ran on alone while the other cores had nothing left to do.
function(halcyrune_add_selftest option)
  cmake_parse_arguments(ARG "LONG" "NAME;EXPECT;STATUS;SKIP_REGEX;FAIL_REGEX;TIMEOUT;CONFIG" "LABELS;ARGS;ENV" ${ARGN})
  if(NOT ARG_LABELS)
    message(FATAL_ERROR "halcyrune_add_selftest(${option}) needs LABELS")
  endif()
  string(REGEX REPLACE "^--" "" name "${option}")
  if(ARG_NAME)
    string(APPEND name ".${ARG_NAME}")
  endif()
  set(home ${CMAKE_BINARY_DIR}/selftest-home/${name})
  file(MAKE_DIRECTORY ${home})

  set(command $<TARGET_FILE:halcyrune-linux>)
  if(ARG_CONFIG)
    list(APPEND command --config ${ARG_CONFIG})
  endif()
  list(APPEND command ${option} ${ARG_ARGS})
  if("display" IN_LIST ARG_LABELS)
    find_program(HALCYRUNE_XVFB_RUN xvfb-run REQUIRED)
    set(command ${HALCYRUNE_XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${command})
  endif()
  # The environment's own HALCYRUNE_* names are only known when the test runs, so a shell clears them;
  # the entry's own settings come after.
  set(clean [=[for v in $(env | sed -n 's/^\(HALCYRUNE_[A-Za-z0-9_]*\)=.*/\1/p'); do unset "$v"; done; exec "$@"]=])
  # An expected output is checked with the status (0 unless STATUS names another): CTest alone would pass
  # any status once the output matched. A skip stays a skip.
  if(DEFINED ARG_EXPECT AND NOT DEFINED ARG_STATUS)
    set(ARG_STATUS 0)
  endif()
  if(DEFINED ARG_STATUS)
    string(REPLACE [=[exec "$@"]=]
      "\"$@\"; s=$?; [ $s -eq ${ARG_STATUS} ] && exit 0; [ $s -eq 77 ] && exit 77; echo \"selftest: exit status $s, wanted ${ARG_STATUS}\"; exit 1"
      clean "${clean}")
  endif()
  add_test(NAME selftest.${name} COMMAND /bin/sh -c "${clean}" selftest /usr/bin/env ${ARG_ENV} ${command})

  # Under the sanitizers, fontconfig's font sets, which the text stack holds until exit, are no leak.
  set(environment "XDG_CONFIG_HOME=${home}" "HOME=${home}" "SHELL=/bin/sh"
    "FONTCONFIG_FILE=${CMAKE_BINARY_DIR}/tests/fonts/fonts.conf"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/linux/window/leaks.supp")
  set(modifications "APPIMAGE=unset:")
  set(fail_regex ${ARG_FAIL_REGEX})
  if(DEFINED ARG_STATUS)
    list(APPEND fail_regex "selftest: exit status [0-9]+, wanted")
  endif()
  if("gpu" IN_LIST ARG_LABELS)
    list(APPEND environment "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")
    list(APPEND fail_regex "skipped\\(no GPU frame\\)" "${HALCYRUNE_GPU_SKIP_FAILS}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(selftest.${name} PROPERTIES LABELS "${ARG_LABELS}" SKIP_RETURN_CODE 77
    ENVIRONMENT "${environment}" ENVIRONMENT_MODIFICATION "${modifications}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LONG)
    set_tests_properties(selftest.${name} PROPERTIES COST 100)
  endif()
  if(DEFINED ARG_EXPECT)
    set_tests_properties(selftest.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_EXPECT}")
  endif()
  if(DEFINED ARG_SKIP_REGEX)
    set_tests_properties(selftest.${name} PROPERTIES SKIP_REGULAR_EXPRESSION "${ARG_SKIP_REGEX}")
  endif()
  if(fail_regex)
    set_tests_properties(selftest.${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${fail_regex}")
  endif()
  set_property(GLOBAL APPEND PROPERTY HALCYRUNE_SELFTEST_OPTIONS ${option})
endfunction()

# Writes the options registered with halcyrune_add_selftest, one a line, once every directory has
# been read.
function(halcyrune_write_selftest_options path)
  get_property(options GLOBAL PROPERTY HALCYRUNE_SELFTEST_OPTIONS)
  list(JOIN options "\n" text)
  file(WRITE ${path} "${text}\n")
endfunction()

# _halcyrune_layering_inputs(<path> <root> <components> <trees> [<component> <linked components>]...)
# Writes the inputs of cmake/LayeringCheck.cmake; the linked components are ","-joined.
function(_halcyrune_layering_inputs path root components trees)
  set(text "set(ROOT \"${root}\")\nset(COMPONENTS ${components})\nset(TREES ${trees})\n")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs component)
    list(POP_FRONT pairs links)
    string(REPLACE "," ";" links "${links}")
    string(APPEND text "set(${component}_TEST_LINKS ${links})\n")
  endwhile()
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}")
endfunction()

# halcyrune_layering(): checks the includes of Source/ (and tests/, when the suite is built) against the
# order of HALCYRUNE_COMPONENTS as the first step of the build, so that an upward or relative include
# stops `ninja` with its file and line; the step runs again whenever a source file changes. With the
# suite it also adds the test layering.includes (the same check) and layering.check, which runs it over a
# small tree with two upward includes and a relative one that it must name (and three includes that it
# must let pass). Call it once the test programs are defined: a component's tests may include what their
# program links.
function(halcyrune_layering)
  set(pairs "")
  set(trees Source)
  if(HALCYRUNE_TESTS)
    list(APPEND trees tests)
  endif()
  foreach(component IN LISTS HALCYRUNE_COMPONENTS)
    if(TARGET ${component}_tests)
      get_target_property(links ${component}_tests LINK_LIBRARIES)
      list(FILTER links INCLUDE REGEX "^halcyrune_")
      list(TRANSFORM links REPLACE "^halcyrune_" "")
      list(JOIN links "," links)
      list(APPEND pairs ${component} ${links})
    endif()
  endforeach()
  set(inputs ${PROJECT_BINARY_DIR}/LayeringInputs.cmake)
  _halcyrune_layering_inputs(${inputs} ${PROJECT_SOURCE_DIR} "${HALCYRUNE_COMPONENTS}" "${trees}" ${pairs})
  set(check ${CMAKE_COMMAND} -DINPUTS=${inputs} -P ${PROJECT_SOURCE_DIR}/cmake/LayeringCheck.cmake)

  set(patterns)
  foreach(tree IN LISTS trees)
    list(APPEND patterns ${PROJECT_SOURCE_DIR}/${tree}/*.h ${PROJECT_SOURCE_DIR}/${tree}/*.hpp
      ${PROJECT_SOURCE_DIR}/${tree}/*.c ${PROJECT_SOURCE_DIR}/${tree}/*.cpp ${PROJECT_SOURCE_DIR}/${tree}/*.inc)
  endforeach()
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${patterns})
  set(stamp ${PROJECT_BINARY_DIR}/layering.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${check}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${checked} ${inputs} ${PROJECT_SOURCE_DIR}/cmake/LayeringCheck.cmake
    COMMENT "Checking the layer order of the includes"
    VERBATIM)
  add_custom_target(halcyrune_layering ALL DEPENDS ${stamp})
  foreach(component IN LISTS HALCYRUNE_COMPONENTS)
    if(TARGET halcyrune_${component})
      add_dependencies(halcyrune_${component} halcyrune_layering)
    endif()
  endforeach()

  if(NOT HALCYRUNE_TESTS)
    return()
  endif()
  add_test(NAME layering.includes COMMAND ${check})

  set(tree ${PROJECT_BINARY_DIR}/layering-check)
  file(CONFIGURE OUTPUT ${tree}/Source/low/Low.h CONTENT "#pragma once\n#include <vector>\n#include \"high/High.h\"\n")
  file(CONFIGURE OUTPUT ${tree}/Source/mid/Mid.h CONTENT "#include \"low/Low.h\"\n")
  file(CONFIGURE OUTPUT ${tree}/Source/high/High.h CONTENT "#include \"mid/Mid.h\"\n")
  file(CONFIGURE OUTPUT ${tree}/Source/high/HighRelative.cpp CONTENT "#include \"../low/Low.h\"\n")
  file(CONFIGURE OUTPUT ${tree}/tests/high/HighFixture.h CONTENT "#include \"high/High.h\"\n")
  file(CONFIGURE OUTPUT ${tree}/tests/low/LowTest.cpp
    CONTENT "#include \"low/Low.h\"\n#include \"mid/Mid.h\"\n#include \"high/HighFixture.h\"\n#  include <high/High.h>\n")
  _halcyrune_layering_inputs(${tree}/Inputs.cmake ${tree} "low;mid;high" "Source;tests" low "low,mid")
  add_test(NAME layering.check
    COMMAND ${CMAKE_COMMAND} -DINPUTS=${tree}/Inputs.cmake -P ${PROJECT_SOURCE_DIR}/cmake/LayeringCheck.cmake)
  set(named "Source/high/HighRelative.cpp:1: high includes ../low/Low.h by a relative path"
    ".*Source/low/Low.h:3: low includes high/High.h.*tests/low/LowTest.cpp:4: low includes high/High.h")
  string(JOIN "" named ${named})
  set_tests_properties(layering.check PROPERTIES PASS_REGULAR_EXPRESSION "${named}.*3 include"
    FAIL_REGULAR_EXPRESSION "Mid.h,|HighFixture.h,|Source/mid|Source/high/High.h|keep the layer order")
endfunction()
