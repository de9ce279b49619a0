# Shared helpers for the subsystem, test and benchmark folders.

# wq_add_test(<name> SOURCES <files...> LIBS <targets...> [DEFS <defs...>])
# One GoogleTest binary; every TEST becomes a CTest case.
function(wq_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEFS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ${T_DEFS}
    WQ_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    WQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# wq_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(wq_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEFS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE ${B_DEFS})
endfunction()
