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

# Paths the tests are given to the build's files and programs. Under Wine the build machine's files are
# on drive Z:, and a path without a drive would be looked for on the current one.
set(VELKYN_TEST_PATH_PREFIX "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(VELKYN_TEST_PATH_PREFIX "Z:")
endif()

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
  # A cross build lists the cases when the tests run (through the emulator, Wine), not while it builds.
  set(discovery POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    set(discovery PRE_TEST)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${discovery}
    PROPERTIES ENVIRONMENT "VELKYN_SOURCE_DIR=${VELKYN_TEST_PATH_PREFIX}${PROJECT_SOURCE_DIR}" RUN_SERIAL ${serial})
endfunction()

# velkyn_windows_resources(target description): on Windows, the executable gets the program's icon, its
# version information and the manifest (per-monitor DPI awareness, UTF-8 code page, long paths).
function(velkyn_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(ico ${CMAKE_BINARY_DIR}/windows/velkyn.ico)
  if(NOT TARGET velkyn_windows_icon)
    # Windows wants an .ico with several sizes; ImageMagick makes it from the one picture.
    find_program(VELKYN_CONVERT convert REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    add_custom_command(OUTPUT ${ico}
      COMMAND ${VELKYN_CONVERT} ${PROJECT_SOURCE_DIR}/assets/icon.png -define icon:auto-resize=128,64,48,32,24,16
              ${ico}
      DEPENDS ${PROJECT_SOURCE_DIR}/assets/icon.png VERBATIM)
    add_custom_target(velkyn_windows_icon DEPENDS ${ico})
  endif()
  set(VELKYN_RC_NAME ${target})
  set(VELKYN_RC_DESCRIPTION "${description}")
  set(VELKYN_RC_ICON ${ico})
  set(VELKYN_RC_VERSION ${PROJECT_VERSION}.0)
  string(REPLACE "." "," VELKYN_RC_VERSION_COMMAS ${VELKYN_RC_VERSION})
  set(VELKYN_RC_MANIFEST ${CMAKE_BINARY_DIR}/windows/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/windows/velkyn.manifest ${VELKYN_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/windows/velkyn.rc.in ${CMAKE_BINARY_DIR}/windows/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/windows/${target}.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/windows/${target}.rc PROPERTIES OBJECT_DEPENDS "${ico};${VELKYN_RC_MANIFEST}")
  add_dependencies(${target} velkyn_windows_icon)
endfunction()
