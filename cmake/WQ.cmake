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
  # Every sanitizer report fails the run: the code stops at the first one
  # (it is built not to recover), and the options say so too.  A report
  # of a process whose failure a test expected (a helper, a tool, a forked
  # child) fails it as well: the reports go to one folder, which the last
  # test checks, and those that a runtime prints all the same (GCC's
  # UBSan, whose own runtime beside ASan's does not take the folder) fail
  # the test whose output holds them.  Leaks a suppression covers (in the
  # system's font library) are not reported, nor counted in the folder.
  set(sanitizer_options "")
  if(WQ_SANITIZE)
    wq_sanitizer_reports_tests()
    set(sanitizer_options ":log_path=${WQ_SANITIZER_REPORTS}/report")
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}/${i} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:halt_on_error=1${sanitizer_options};UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${sanitizer_options};LSAN_OPTIONS=print_suppressions=0")
    if(WQ_SANITIZE)
      set_tests_properties(${name}/${i} PROPERTIES FIXTURES_REQUIRED wq_sanitizer_reports
        FAIL_REGULAR_EXPRESSION "runtime error: ;ERROR: AddressSanitizer;ERROR: LeakSanitizer;SUMMARY: UndefinedBehaviorSanitizer")
    endif()
  endforeach()
endfunction()

# The tests that empty the sanitizers' report folder before the suite and
# fail when a report is there after it (once for the whole tree).
set(WQ_SANITIZER_REPORTS ${PROJECT_BINARY_DIR}/sanitizer-reports)
function(wq_sanitizer_reports_tests)
  get_property(made GLOBAL PROPERTY WQ_SANITIZER_REPORTS_TESTS)
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY WQ_SANITIZER_REPORTS_TESTS ON)
  foreach(action clear check)
    add_test(NAME wq_sanitizer_reports_${action}
             COMMAND ${CMAKE_COMMAND} -DACTION=${action} -DDIR=${WQ_SANITIZER_REPORTS}
                     -P ${PROJECT_SOURCE_DIR}/cmake/SanitizerReports.cmake)
  endforeach()
  set_tests_properties(wq_sanitizer_reports_clear PROPERTIES FIXTURES_SETUP wq_sanitizer_reports)
  set_tests_properties(wq_sanitizer_reports_check PROPERTIES FIXTURES_CLEANUP wq_sanitizer_reports)
endfunction()

# wq_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(wq_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEFS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE ${B_DEFS})
endfunction()
