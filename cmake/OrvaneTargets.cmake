# Precompiled headers: the standard and third-party headers nearly every
# translation unit parses. One header is compiled for the libraries and one
# for the tests, and every target of the kind reuses it (REUSE_FROM), so it is
# built twice per build rather than once per target. Project headers stay out:
# editing one must not rebuild everything.
option(ORVANE_PCH "Precompile the common standard and third-party headers" ON)
set(ORVANE_PCH_LIBRARY_HEADERS
    <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <functional> <map> <memory> <mutex>
    <optional> <span> <string> <string_view> <utility> <variant> <vector>
    <fmt/format.h> <nlohmann/json.hpp>)
set(ORVANE_PCH_TEST_HEADERS ${ORVANE_PCH_LIBRARY_HEADERS}
    <filesystem> <fstream> <random> <set> <sstream> <thread> <gtest/gtest.h> <gmock/gmock.h>)
# In the sanitizer build the JSON library's classes are compiled once for all
# the tests (see cmake/nlohmann_instances.hpp). The thread-sanitizer build's
# few tests use them too little to pay for it, and an optimised build keeps
# them inlined where the compiler sees fit.
option(ORVANE_TEST_JSON_INSTANCES "The tests share one compiled instance of the JSON library's classes"
       ${ORVANE_SANITIZE})
if(ORVANE_TEST_JSON_INSTANCES)
  list(APPEND ORVANE_PCH_TEST_HEADERS ${CMAKE_CURRENT_LIST_DIR}/nlohmann_instances.hpp)
endif()
# The tests of the layers from the command layer up spend about a quarter of
# their compile parsing these and instantiating what they declare (the event
# and command variants, the task and store templates), so their header holds
# them too. Editing one of these rebuilds those tests, which include them
# anyway.
set(ORVANE_PCH_CORE_TEST_HEADERS ${ORVANE_PCH_TEST_HEADERS}
    [["core/async/runtime.hpp"]] [["core/async/task.hpp"]] [["core/events/domain.hpp"]]
    [["core/dto/command.hpp"]] [["core/store/event_store.hpp"]] [["core/projection/thing_index_projection.hpp"]]
    [["core/commands/handle_command.hpp"]])

include(OrvaneUnity)

# A target that exists only to compile the precompiled header `name` with the
# flags its users have (the link libraries bring the same definitions).
function(orvane_pch_origin name headers)
  set(stub ${PROJECT_BINARY_DIR}/pch/${name}.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Compiles the precompiled header of ${name}.\n")
  endif()
  add_library(${name} STATIC ${stub})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# orvane_library_pch(TARGETS...): the libraries reuse the library header.
function(orvane_library_pch)
  if(NOT ORVANE_PCH)
    return()
  endif()
  orvane_pch_origin(orvane_library_pch "${ORVANE_PCH_LIBRARY_HEADERS}" fmt::fmt nlohmann_json::nlohmann_json)
  foreach(t ${ARGN})
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_precompile_headers(${t} REUSE_FROM orvane_library_pch)
    endif()
  endforeach()
endfunction()

# The tests (and their support libraries) reuse the test header, or with
# `kind` "core" the one that adds the core's heaviest headers (for tests that
# link the command layer).
function(orvane_test_pch target kind)
  if(NOT ORVANE_PCH)
    return()
  endif()
  if(kind STREQUAL "core")
    set(origin orvane_core_test_pch)
    set(headers "${ORVANE_PCH_CORE_TEST_HEADERS}")
    set(libs orvane_commands)
  else()
    set(origin orvane_test_pch)
    set(headers "${ORVANE_PCH_TEST_HEADERS}")
    set(libs "")
  endif()
  if(NOT TARGET ${origin})
    orvane_pch_origin(${origin} "${headers}" fmt::fmt nlohmann_json::nlohmann_json GTest::gtest GTest::gmock ${libs})
    target_compile_definitions(${origin} PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_compile_options(${origin} PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${origin})
  # The header's libraries, so that the target compiles with the definitions
  # the header was built with (fmt's FMT_SHARED, say) even where its own
  # dependencies do not bring them: gcc ignores a header built otherwise.
  target_link_libraries(${target} PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  if(ORVANE_TEST_JSON_INSTANCES)
    if(NOT TARGET orvane_test_json_instances)
      add_library(orvane_test_json_instances STATIC ${PROJECT_SOURCE_DIR}/cmake/nlohmann_instances.cpp)
      target_link_libraries(orvane_test_json_instances PUBLIC nlohmann_json::nlohmann_json)
      target_compile_options(orvane_test_json_instances PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
    endif()
    target_link_libraries(${target} PUBLIC orvane_test_json_instances)
  endif()
endfunction()

# orvane_library(NAME DIR [DEPS ...] [PRIVATE_DEPS ...]): a static (or, with
# ORVANE_SHARED_LIBS, shared) library
# from every .cpp below DIR except its tests/ folder, or an interface library
# when DIR has no source. Its headers are included by their path from the
# repository root ("core/json/reader.hpp"), and only by the library itself and
# the targets that link it: its include root in the build tree holds DIR
# alone (a link to it), so a header of a library that is not linked is not
# found.
function(orvane_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  get_filename_component(link_parent ${root}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${dir} ${root}/${rel} SYMBOLIC)
  if(sources)
    if(ORVANE_SHARED_LIBS)
      add_library(${name} SHARED ${sources})
    else()
      add_library(${name} STATIC ${sources})
    endif()
    orvane_unity(${name})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Test executables. With ORVANE_TEST_GROUPS, the test files of a folder are
# linked into one executable (there are a few dozen folders and seven times as
# many test files, and a sanitizer link of the core costs seconds each); each
# file is still a ctest test of its own, named after the file, running the
# executable with --test_file=FILE (see orvane_test_main.cpp), so the tests
# still run in parallel, each file in its own process. Test properties name
# the file as before; a file given compile settings of its own is listed in
# ORVANE_TEST_OWN_TARGET, which makes it an object library named after it.
# Without groups (the thread-sanitizer build, which builds a few of the tests
# only) each file is an executable of its own.
if(ORVANE_TSAN)
  set(orvane_test_groups_default OFF)
else()
  set(orvane_test_groups_default ON)
endif()
option(ORVANE_TEST_GROUPS "One test executable per test folder" ${orvane_test_groups_default})

# The main of every test executable (see orvane_test_main.cpp), compiled once.
function(orvane_test_main)
  if(TARGET orvane_test_main)
    return()
  endif()
  add_library(orvane_test_main STATIC ${PROJECT_SOURCE_DIR}/cmake/orvane_test_main.cpp)
  target_link_libraries(orvane_test_main PUBLIC GTest::gtest)
  # The definition and options the precompiled test header was built with.
  target_compile_definitions(orvane_test_main PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(orvane_test_main PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
  orvane_test_pch(orvane_test_main "")
endfunction()

# The test files of a folder's executable are compiled in batches too (see
# OrvaneUnity.cmake): each batch parses the test headers and instantiates the
# gtest, JSON and core templates once for all its files. A file's tests still
# record their own file (__FILE__ inside a batch names the included file),
# which --test_file selects by.
option(ORVANE_TEST_UNITY "Compile the test files of a folder in batches" ${ORVANE_UNITY})
set(ORVANE_TEST_UNITY_BATCH_SIZE 32 CACHE STRING "Most test files in one batch")
# Test files that must not share a batch, as ORVANE_UNITY_APART: each defines
# a file-local name another of its set defines too (or a function of the same
# name, which a batch would make an overload of the other).
set(ORVANE_TEST_UNITY_APART
    "core/commands/tests/command_handlers_test.cpp|core/commands/tests/handle_command_test.cpp"
    "core/dto/tests/command_test.cpp|core/dto/tests/query_test.cpp"
    "core/host/tests/atomic_file_test.cpp|core/host/tests/ui_prefs_test.cpp"
    "core/people/tests/collection_views_test.cpp|core/people/tests/grouping_claim_planners_test.cpp|core/people/tests/local_search_test.cpp|core/people/tests/people_projection_test.cpp|core/people/tests/people_engine_test.cpp"
    "core/plan/tests/plan_engine_test.cpp|core/plan/tests/time_budgets_test.cpp"
    "core/projection/tests/governed_thing_projection_test.cpp|core/projection/tests/thing_index_fold_test.cpp|core/projection/tests/things_collection_purge_test.cpp"
    "core/projection/tests/thing_index_fold_state_test.cpp|core/projection/tests/thing_index_fold_test.cpp"
    "core/queries/tests/handle_query_test.cpp|core/queries/tests/queries_test.cpp"
    "core/registry/tests/http_client_test.cpp|core/registry/tests/registry_client_test.cpp"
    "core/sync/tests/catch_up_engine_test.cpp|core/sync/tests/export_engine_test.cpp|core/sync/tests/import_pipeline_test.cpp"
    "core/things/tests/thing_color_test.cpp|core/things/tests/thing_rank_test.cpp"
    "core/views/tests/collection_settings_test.cpp|core/views/tests/collection_stock_test.cpp"
    "core/definition_kernel/tests/model_test.cpp|core/definition_kernel/tests/validate_test.cpp|core/definition_kernel/tests/session_test.cpp"
    "scheduler/tests/activity_generator_test.cpp|scheduler/tests/activity_test.cpp|scheduler/tests/interval_helper_test.cpp|scheduler/tests/run_scheduler_golden_test.cpp|scheduler/tests/run_scheduler_validation_test.cpp"
    "testing/relay/tests/relay_faults_test.cpp|testing/relay/tests/relay_server_test.cpp"
    "core/definition_kernel/tests/flow_test.cpp|core/definition_kernel/tests/local_pie_shop_pack_test.cpp")
# Test files that keep an object library of their own, named after the file,
# for the settings given to them alone (definitions, dependencies).
set(ORVANE_TEST_OWN_TARGET relay_process_test orvane_ipc_test orvane_ipc_secrets_test shell_window_test ui_edit_window_test
    ui_pair_window_test ui_first_run_window_test ui_chat_window_test ui_journey_window_test)

# orvane_test_unity(TARGET): batches TARGET's test files, at most
# ORVANE_TEST_UNITY_BATCH_SIZE a batch, each set of ORVANE_TEST_UNITY_APART
# in different batches (first fit, in source order).
function(orvane_test_unity target)
  orvane_batch_sources(${target} ${PROJECT_SOURCE_DIR} ${ORVANE_TEST_UNITY_BATCH_SIZE} t ORVANE_TEST_UNITY_APART "")
endfunction()

# The compile settings of a test object library `lib` of DIR's tests.
function(orvane_test_objects lib support_lib pch)
  target_link_libraries(${lib} PUBLIC ${support_lib} ${ARGN} GTest::gtest GTest::gmock)
  target_compile_definitions(${lib} PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(${lib} PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
  orvane_test_pch(${lib} "${pch}")
endfunction()

# orvane_tests(DIR DEPS ... [PCH core]): the *_test.cpp files of DIR as
# GoogleTest tests, each registered with ctest under its file's name (see
# ORVANE_TEST_GROUPS). Files named *_support.cpp are compiled once into a
# support library that every test of DIR links. PCH chooses the precompiled
# header (see orvane_test_pch). The executables holding the tests of
# ORVANE_CONCURRENCY_TESTS are collected in the global property
# ORVANE_CONCURRENCY_TARGETS.
function(orvane_tests dir)
  cmake_parse_arguments(ARG "" "PCH" "DEPS" ${ARGN})
  if(NOT ORVANE_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  set(support_lib "")
  if(support)
    string(MAKE_C_IDENTIFIER "${rel}_support" support_lib)
    add_library(${support_lib} STATIC ${support})
    orvane_unity(${support_lib})
    target_link_libraries(${support_lib} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
    target_compile_definitions(${support_lib} PUBLIC ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_compile_options(${support_lib} PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
    orvane_test_pch(${support_lib} "${ARG_PCH}")
  endif()
  if(NOT tests)
    return()
  endif()
  set(group "")
  if(ORVANE_TEST_GROUPS)
    orvane_test_main()
    string(MAKE_C_IDENTIFIER "${rel}" group)
    add_executable(${group})
    target_link_libraries(${group} PRIVATE ${support_lib} ${ARG_DEPS} orvane_test_main GTest::gtest GTest::gmock)
    # The folder's test files but those with settings of their own, in one
    # object library (batched with ORVANE_TEST_UNITY).
    set(shared "")
    foreach(t ${tests})
      get_filename_component(n ${t} NAME_WE)
      if(NOT n IN_LIST ORVANE_TEST_OWN_TARGET)
        list(APPEND shared ${t})
      endif()
    endforeach()
    if(shared)
      add_library(${group}_objects OBJECT ${shared})
      orvane_test_objects(${group}_objects "${support_lib}" "${ARG_PCH}" ${ARG_DEPS})
      if(ORVANE_TEST_UNITY)
        orvane_test_unity(${group}_objects)
      endif()
      target_link_libraries(${group} PRIVATE ${group}_objects)
    endif()
  endif()
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    if(group)
      if(n IN_LIST ORVANE_TEST_OWN_TARGET)
        add_library(${n} OBJECT ${t})
        orvane_test_objects(${n} "${support_lib}" "${ARG_PCH}" ${ARG_DEPS})
        target_link_libraries(${group} PRIVATE ${n})
      endif()
      add_test(NAME ${n} COMMAND ${group} --test_file=${n}.cpp)
      set(exe ${group})
    else()
      orvane_test_main()
      add_executable(${n} ${t})
      target_link_libraries(${n} PRIVATE ${support_lib} ${ARG_DEPS} orvane_test_main GTest::gtest GTest::gmock)
      add_test(NAME ${n} COMMAND ${n})
      set(exe ${n})
      target_compile_definitions(${n} PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      target_compile_options(${n} PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
      orvane_test_pch(${n} "${ARG_PCH}")
    endif()
    set_tests_properties(${n} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
    if(n IN_LIST ORVANE_CONCURRENCY_TESTS)
      set_property(TEST ${n} APPEND PROPERTY LABELS concurrency)
      set_property(GLOBAL APPEND PROPERTY ORVANE_CONCURRENCY_TARGETS ${exe})
    endif()
  endforeach()
endfunction()

# orvane_use_process_allocator(TARGET): an executable whose malloc is the
# process allocator of the build (ORVANE_MALLOC). It is kept as a needed
# library even though no symbol is asked of it by name, and comes before the
# C library, so every library of the process binds to its malloc.
function(orvane_use_process_allocator target)
  if(ORVANE_PROCESS_ALLOCATOR)
    target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed ${ORVANE_PROCESS_ALLOCATOR}
                          -Wl,--pop-state)
  endif()
endfunction()

# orvane_bench(NAME SOURCES... DEPS ... [SMOKE_ARGS ...]): a Google Benchmark
# binary in bench/, and with the tests its smoke run, the ctest
# bench_smoke_NAME (a tiny data set, each benchmark once: see
# bench/bench_smoke.hpp; SMOKE_ARGS are added to its command). With
# ORVANE_BENCH_BUILT_BY_TESTS the binary is left out of the default build and
# built by the ctest bench_build instead (see bench/CMakeLists.txt).
function(orvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SMOKE_ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orvane_use_process_allocator(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  if(ORVANE_BENCH_BUILT_BY_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVANE_BENCH_TARGETS ${name})
  if(ORVANE_TESTS)
    add_test(NAME bench_smoke_${name} COMMAND ${name} --benchmark_min_time=0.000001 ${ARG_SMOKE_ARGS})
    # The benchmarks keep their data sets for the process's life on purpose.
    # A benchmark that stops on an error (SkipWithError) still ends the
    # binary with status 0; its report line fails the smoke run.
    set_tests_properties(bench_smoke_${name} PROPERTIES LABELS bench FIXTURES_REQUIRED orvane_benches
                         ENVIRONMENT "ORVANE_BENCH_SMOKE=1;ASAN_OPTIONS=detect_leaks=0"
                         FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
  endif()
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
