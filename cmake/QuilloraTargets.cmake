# Common settings for the project's own targets.

# Warnings (as errors in project code) and the chosen sanitizers.
function(quillora_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror)
  if(QUILLORA_SANITIZE)
    list(JOIN QUILLORA_SANITIZE "," _s)
    target_compile_options(${target} PRIVATE -fsanitize=${_s} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${_s})
  endif()
endfunction()

# A GoogleTest executable registered with CTest. LABELS: unit, integration or e2e.
# Usage: quillora_test(NAME name SOURCES ... LIBS ... [LABELS ...] [WRAPPER cmd...] [TIMEOUT s]
#                      [PROCESSORS n])
# PROCESSORS: the CPUs each test keeps busy (a computation on several threads), so that ctest
# never runs more at once than the machine has CPUs for.
function(quillora_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  quillora_target(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    QUILLORA_FIXTURES_DIR="${QUILLORA_FIXTURES_DIR}"
    QUILLORA_JFK_WAV="${QUILLORA_JFK_WAV}"
    QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  foreach(_label ${T_LABELS})
    set_property(GLOBAL APPEND PROPERTY QUILLORA_TESTS_${_label} ${T_NAME})
  endforeach()
  if(T_WRAPPER)
    # Tests that need a service (audio server, X display) run whole under its wrapper script.
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                                              PROCESSORS ${T_PROCESSORS})
  else()
    gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         PROCESSORS ${T_PROCESSORS} DISCOVERY_TIMEOUT 60)
    # The line above keeps only the first of several labels: set them all once the discovered
    # tests are known (ctest reads this file after the one listing them).
    set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
    file(WRITE "${_labels_file}"
         "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
  endif()
endfunction()

# One target per test label that builds just the tests carrying it (and what they depend on),
# so a sanitizer build compiles only what it runs. Called once, after every test is declared.
function(quillora_label_targets)
  foreach(_label unit integration e2e tsan)
    get_property(_tests GLOBAL PROPERTY QUILLORA_TESTS_${_label})
    add_custom_target(tests-${_label})
    if(_tests)
      add_dependencies(tests-${_label} ${_tests})
    endif()
  endforeach()
endfunction()
