# Shared helpers for the subsystem, test and benchmark folders.

# wq_add_test(<name> SOURCES <files...> LIBS <targets...> [DEFS <defs...>] [SHARDS <n>] [NO_QT])
# One GoogleTest binary, run by CTest as <n> shards (GoogleTest's own
# sharding: test k of the binary runs in shard k mod n).  A process per
# test costs more than most tests under the sanitizers; a few shards a
# binary keep every core busy without that cost.
function(wq_add_test name)
  cmake_parse_arguments(T "NO_QT" "SHARDS" "SOURCES;LIBS;DEFS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ${T_DEFS}
    WQ_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    WQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Most of a test file's build is reading these headers.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <algorithm> <cmath> <functional> <memory> <random> <string> <vector>)
  if(NOT T_NO_QT)
    target_precompile_headers(${name} PRIVATE <QByteArray> <QDir> <QDomDocument> <QFile> <QString> <QTemporaryDir>)
  endif()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    # The tests' own code is checks and references, not what is measured.
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if(WQ_SANITIZE)
    # The code under test carries both sanitizers; the tests' own code
    # needs only the address checks, and builds in a fraction of the time.
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}/${i} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()

# wq_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(wq_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEFS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE ${B_DEFS})
endfunction()
