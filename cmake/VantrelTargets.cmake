# vantrel_library(<name> SOURCES ... [PUBLIC libs...] [PRIVATE libs...])
# A static library whose public headers are included as "<subsystem>/<Header>.h" from src/.
function(vantrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# vantrel_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [SLOW Suite.Test=seconds ...])
# A GoogleTest executable; every test case becomes one CTest test, labelled "unit" and LABELS.
# SLOW names the cases that take longer than a quick edit-test loop should wait (about their
# seconds in the parallel suite): they get the label "slow" (`ctest -LE slow` leaves them out), a
# TIMEOUT of at least VANTREL_SLOW_TIMEOUT, and those seconds as COST, which makes ctest start them
# first (until it has measured times of its own), so that the suite does not end on a slow tail.
set(VANTREL_SLOW_TIMEOUT 1500)
function(vantrel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;SLOW" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantrel_testsupport GTest::gtest_main GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(labels unit ${ARG_LABELS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_TESTS)

  # The discovery passes its PROPERTIES on flattened (LABELS "unit;slow" became LABELS unit, and the
  # pairs after it slid out of place), so a script of ours, run after the discovered tests are
  # known, sets them whole. Tests run side by side, each with as many OpenMP threads as
  # processors: threads that spin while they wait take the cores the others need.
  set(slow_labels ${labels} slow)
  list(REMOVE_DUPLICATES slow_labels)
  set(slow_timeout ${ARG_TIMEOUT})
  if(slow_timeout LESS VANTREL_SLOW_TIMEOUT)
    set(slow_timeout ${VANTREL_SLOW_TIMEOUT})
  endif()
  set(slow_names "")
  set(slow_costs "")
  foreach(entry IN LISTS ARG_SLOW)
    if(NOT entry MATCHES "^([^=]+)=([0-9]+)$")
      message(FATAL_ERROR "vantrel_test(${name}): SLOW entry \"${entry}\" is not Suite.Test=seconds")
    endif()
    list(APPEND slow_names "${CMAKE_MATCH_1}")
    list(APPEND slow_costs "${CMAKE_MATCH_2}")
  endforeach()
  # Parameterised tests are named with their parameter's comment ("Views/Bake.X/Gl  # GetParam() = false").
  set(script "# Written by vantrel_test(${name}).
set(slow_names \"${slow_names}\")
set(slow_costs \"${slow_costs}\")
set(slow_found \"\")
foreach(test IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT_MODIFICATION \"OMP_WAIT_POLICY=set:passive\"
    ENVIRONMENT \"VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTREL_BINARY_DIR=${CMAKE_BINARY_DIR}\")
  string(REGEX REPLACE \"  #.*\" \"\" bare \"\${test}\")
  list(FIND slow_names \"\${bare}\" index)
  if(NOT index EQUAL -1)
    list(GET slow_costs \${index} cost)
    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${slow_labels}\" TIMEOUT ${slow_timeout} COST \${cost})
    list(APPEND slow_found \"\${bare}\")
  endif()
endforeach()
if(${name}_TESTS)
  foreach(test IN LISTS slow_names)
    list(FIND slow_found \"\${test}\" index)
    if(index EQUAL -1)
      message(WARNING \"${name}: no test \${test} to mark slow\")
    endif()
  endforeach()
endif()
")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${file}" "${script}")
  # After the discovery's own include file, which gtest_discover_tests has just added.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# vantrel_benchmark(<name> SOURCES ... LIBS ...)
# A Google Benchmark executable; never part of the test run (build target "benchmarks").
function(vantrel_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vantrel_testsupport benchmark::benchmark)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
endfunction()
