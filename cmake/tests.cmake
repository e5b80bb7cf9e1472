# How the tests are registered with ctest.
include(GoogleTest)

# velmora_discover_tests(<target>)
#
# Every test of <target> becomes a ctest test. Labels come from the test
# files themselves: a comment line
#     // ctest-label <label>: <Suite> <Suite>...
# in one of the target's sources gives those suites' tests the label. A
# suite named there that the file defines no test of stops the configure, so
# a renamed suite cannot drop out of its label unseen. Labels in use:
#   threaded  the suite runs threads; scripts/test runs it again under
#             ThreadSanitizer
#   display   the suite starts an X server of its own (Xvfb) and drives real
#             windows in it
# VELMORA_LABEL_PROPERTIES_<label>, when set, adds ctest properties for that
# label's tests.
function(velmora_discover_tests target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(label_sets "")
  foreach(src ${sources})
    if(NOT src MATCHES "_test\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir})
    file(STRINGS ${src} marks REGEX "^// ctest-label [a-z-]+:")
    if(NOT marks)
      continue()
    endif()
    file(READ ${src} text)
    foreach(mark ${marks})
      string(REGEX MATCH "^// ctest-label ([a-z-]+):(.*)$" matched "${mark}")
      set(label ${CMAKE_MATCH_1})
      separate_arguments(suites UNIX_COMMAND "${CMAKE_MATCH_2}")
      foreach(suite ${suites})
        if(NOT text MATCHES "(^|\n)(TEST|TEST_F|TEST_P|TYPED_TEST)\\(${suite}, ")
          message(FATAL_ERROR "${src} gives the suite ${suite} the label ${label} but defines no test of it")
        endif()
        list(APPEND labels_of_${suite} ${label})
        list(APPEND labelled_suites ${suite})
      endforeach()
    endforeach()
  endforeach()
  # Suites with the same labels share one discovery, whose filter names them
  # (a parameterised suite's tests carry a prefix: Prefix/Suite.Test/N).
  list(REMOVE_DUPLICATES labelled_suites)
  set(all_filters "")
  foreach(suite ${labelled_suites})
    list(REMOVE_DUPLICATES labels_of_${suite})
    list(SORT labels_of_${suite})
    string(REPLACE ";" "+" key "${labels_of_${suite}}")
    list(APPEND label_sets ${key})
    list(APPEND filter_${key} "${suite}.*" "*/${suite}.*")
    list(APPEND all_filters "${suite}.*" "*/${suite}.*")
  endforeach()
  list(REMOVE_DUPLICATES label_sets)
  foreach(key ${label_sets})
    string(REPLACE "+" ";" labels "${key}")
    set(properties "")
    foreach(label ${labels})
      list(APPEND properties ${VELMORA_LABEL_PROPERTIES_${label}})
    endforeach()
    list(JOIN filter_${key} ":" filter)
    gtest_discover_tests(${target} TEST_FILTER "${filter}" DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS "${labels}" TIMEOUT 300 ${properties})
  endforeach()
  set(rest "")
  if(all_filters)
    list(JOIN all_filters ":" rest)
    set(rest "-${rest}")
  endif()
  gtest_discover_tests(${target} TEST_FILTER "${rest}" DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# velmora_add_test_helper(<test target> <name> <sources>... [GUI])
#
# A small program that the tests start as a process of their own, named
# <name>, in test-helpers/ beside the tests, linked with the core and built
# with the test target; a GUI helper opens native dialogs and links the
# window's library instead. On Windows each also gets the crash exit of the
# test programs.
function(velmora_add_test_helper test_target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "GUI" "" "")
  add_executable(helper_${name} ${arg_UNPARSED_ARGUMENTS} ${VELMORA_CRASH_EXIT})
  set_target_properties(helper_${name} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-helpers)
  if(arg_GUI)
    target_link_libraries(helper_${name} PRIVATE launcher_app)
  else()
    target_link_libraries(helper_${name} PRIVATE launcher_core)
  endif()
  add_dependencies(${test_target} helper_${name})
endfunction()
