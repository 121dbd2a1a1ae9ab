# Shared build rules: warnings, sanitizers and the per-component helpers.

add_library(halcyrune_options INTERFACE)
target_compile_options(halcyrune_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
target_include_directories(halcyrune_options INTERFACE ${PROJECT_SOURCE_DIR}/Source)

if(HALCYRUNE_WERROR)
  target_compile_options(halcyrune_options INTERFACE -Werror)
endif()

if(HALCYRUNE_SANITIZE)
  set(_halcyrune_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(halcyrune_options INTERFACE ${_halcyrune_san})
  target_link_options(halcyrune_options INTERFACE ${_halcyrune_san})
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
endfunction()

# halcyrune_tests(<component> [LIBS <targets...>])
# Builds tests/<component>/*.cpp into one GoogleTest executable, <component>_tests.
function(halcyrune_tests component)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${component}_tests ${sources})
  target_include_directories(${component}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${component}_tests PRIVATE halcyrune_${component} ${ARG_LIBS}
    GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${component}_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "${component}."
    PROPERTIES TIMEOUT 300)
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
