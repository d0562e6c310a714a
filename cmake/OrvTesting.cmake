# orv_add_gtest(NAME sources... LIBS libs... [SKIPPABLE] [SERVICES keyring pulse x wm]
#               [TIMEOUT s] [LABELS l...])
#
# Builds a GoogleTest binary and registers it with CTest. SERVICES start
# private, throwaway instances (a D-Bus session with an unlocked keyring,
# PulseAudio, an X server, a window manager) around the test, so tests never
# touch the machine's own and can run in parallel. SKIPPABLE is for programs
# whose cases skip where the machine cannot host them (no mount, not root).
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()

set(ORV_SERVICES_SCRIPT ${PROJECT_SOURCE_DIR}/tests/harness/services)

# A skippable entry ends as skipped only when its program exits with this
# code, which orv_gtest_main_with_skips (tests/support) returns only when
# every case that ran skipped. Matching "[  SKIPPED ]" in the output instead
# would let one skipped case hide a failed one beside it. The sanitizers
# never exit with it: they abort, or exit with 1.
set(ORV_TEST_SKIPPED_EXIT_CODE 77)

function(orv_add_gtest name)
  cmake_parse_arguments(T "SKIPPABLE" "TIMEOUT" "LIBS;SERVICES;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  if(T_SKIPPABLE)
    set(main orv_gtest_main_with_skips)
    set(skippable SKIPPABLE)
  else()
    set(main GTest::gtest_main)
    set(skippable)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest ${main} GTest::gmock)
  orv_add_test_command(${name} $<TARGET_FILE:${name}> ${skippable} SERVICES ${T_SERVICES}
                       TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS})
endfunction()

# orv_add_test_command(NAME command... [SKIPPABLE] [SERVICES ...] [TIMEOUT s] [LABELS ...])
#
# SKIPPABLE: the command is a program linked with orv_gtest_main_with_skips,
# or one that likewise exits with ORV_TEST_SKIPPED_EXIT_CODE only when it
# skipped everything.
function(orv_add_test_command name)
  cmake_parse_arguments(T "SKIPPABLE" "TIMEOUT" "SERVICES;LABELS" ${ARGN})
  set(cmd ${T_UNPARSED_ARGUMENTS})
  if(T_SERVICES)
    set(flags)
    foreach(s ${T_SERVICES})
      list(APPEND flags --${s})
    endforeach()
    set(cmd ${ORV_SERVICES_SCRIPT} ${flags} -- ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # GLib, GTK and libsecret keep process-lifetime allocations that LeakSanitizer
  # would report; leaks are checked in the tests that stay clear of them.
  if(T_SERVICES)
    set(leaks 0)
  else()
    set(leaks 1)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORV_BINARY_DIR=${PROJECT_BINARY_DIR};ASAN_OPTIONS=detect_leaks=${leaks}:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;no_proxy=127.0.0.1,localhost")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_SKIPPABLE)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${ORV_TEST_SKIPPED_EXIT_CODE})
  endif()
endfunction()

# orv_add_benchmark(NAME sources... LIBS libs...): built only with ORVELLINE_BENCHMARKS;
# `make bench` runs every target whose name ends in _bench.
function(orv_add_benchmark name)
  if(NOT ORVELLINE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# Adds every folder below the current one that carries its own CMakeLists.txt
# (but tests/, which a module adds itself), so a feature folder joins its
# module without editing the module's list.
macro(orv_add_feature_folders)
  file(GLOB _orv_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_orv_child IN LISTS _orv_children)
    if(NOT _orv_child STREQUAL "tests" AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_orv_child}/CMakeLists.txt)
      add_subdirectory(${_orv_child})
    endif()
  endforeach()
endmacro()
