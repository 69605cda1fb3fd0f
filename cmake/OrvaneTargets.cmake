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
# each registered with ctest. Files named *_support.cpp are compiled once into
# a support library that every test of DIR links.
function(orvane_tests dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT ORVANE_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  set(support_lib "")
  if(support)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${rel}_support" support_lib)
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
    target_compile_definitions(${support_lib} PUBLIC ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    add_executable(${n} ${t})
    target_link_libraries(${n} PRIVATE ${support_lib} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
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

# orvane_embed(TARGET FILE SYMBOL NAMESPACE): compiles the bytes of FILE into
# TARGET as `extern const std::string_view NAMESPACE::SYMBOL`, regenerated
# whenever FILE changes.
function(orvane_embed target file symbol namespace)
  get_filename_component(stem ${file} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol} -DNAMESPACE=${namespace}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${stem}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
