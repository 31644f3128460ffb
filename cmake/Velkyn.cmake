# Shared build helpers: warnings for our own targets, and one-line test registration.

# GCC 12 reports a false -Wrestrict inside std::string's concatenation (GCC bug 105329) wherever a literal
# meets a temporary string: with warnings as errors it stays a warning.
function(velkyn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${VELKYN_WERROR}>:-Werror>
    $<$<AND:$<BOOL:${VELKYN_WERROR}>,$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-error=restrict>)
endfunction()

# velkyn_library(name SOURCES ... [LIBS ...]): a static library whose headers are included from the
# repository root ("core/src/config.h").
function(velkyn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  velkyn_warnings(${name})
endfunction()

# velkyn_test(name SOURCES ... [LIBS ...]): a GoogleTest executable whose cases CTest lists one by one.
# SERIAL: the tests run with no other test beside them (they start a process under the game's name,
# which makes every writing command of other tests wait or refuse).
function(velkyn_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  velkyn_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELKYN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" RUN_SERIAL ${serial})
endfunction()
