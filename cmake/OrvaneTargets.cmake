# orvane_library(NAME DIR [DEPS ...]): a static library from every .cpp below
# DIR except its tests/ folder; headers are included as "lib/module.hpp".
function(orvane_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# orvane_tests(DIR DEPS ...): one GoogleTest executable per *_test.cpp in DIR,
# each registered with ctest. Files named *_support.cpp are linked into all.
function(orvane_tests dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT ORVANE_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    add_executable(${n} ${t} ${support})
    target_link_libraries(${n} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${n} PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${n} COMMAND ${n})
    set_tests_properties(${n} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endfunction()

# orvane_bench(NAME SOURCES... DEPS ...): a Google Benchmark binary in bench/.
function(orvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
