# How tests are laid out across the two operating systems.
#
# A source file whose name ends in _win32.cpp or _win32_test.cpp (under src/,
# tests/, tests/support/ or tests/helpers/) exists for Windows only; the Linux
# build leaves it out.
include(GoogleTest)

set(VELMORA_WIN32_ONLY_SOURCE "_win32(_test)?\\.cpp$")

# velmora_discover_tests(<target> [LABEL <label> <gtest filter>]...
#                        [PROPERTIES <ctest properties>...])
#
# PROPERTIES apply to every test; VELMORA_LABEL_PROPERTIES_<label>, when set,
# adds properties for that label's tests only.
#
# Every test of <target> becomes a ctest test. A test that makes sense on one
# OS only matches one of the filters and carries its label, whose name says
# why; the other OS's leg runs ctest with -LE for that label. Suites named
# *Win32Test exercise the Windows calls or the Windows builds of our
# libraries: label win32-only.
function(velmora_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABEL;PROPERTIES")
  set(rest "")
  set(pairs ${arg_LABEL})
  while(pairs)
    list(POP_FRONT pairs label filter)
    gtest_discover_tests(${target} TEST_FILTER "${filter}" DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS ${label} ${arg_PROPERTIES} ${VELMORA_LABEL_PROPERTIES_${label}})
    string(APPEND rest ":${filter}")
  endwhile()
  if(rest)
    string(SUBSTRING "${rest}" 1 -1 rest)
    set(rest "-${rest}")
  endif()
  gtest_discover_tests(${target} TEST_FILTER "${rest}" DISCOVERY_TIMEOUT 120 PROPERTIES ${arg_PROPERTIES})
endfunction()

# velmora_add_test_helpers(<test target> <helper sources>... [EXTRA <sources>...]
#                          [GUI <helper names>...])
#
# Small programs that the tests start as separate processes: one per source,
# named after it, in test-helpers/ beside the tests, linked with the core and
# built with the test target. EXTRA sources join every helper; those named
# under GUI open native dialogs and link the window's target instead.
function(velmora_add_test_helpers test_target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXTRA;GUI")
  foreach(src ${arg_UNPARSED_ARGUMENTS})
    get_filename_component(name ${src} NAME_WE)
    add_executable(helper_${name} ${src} ${arg_EXTRA})
    set_target_properties(helper_${name} PROPERTIES OUTPUT_NAME ${name}
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-helpers)
    target_compile_options(helper_${name} PRIVATE ${VELMORA_WARNINGS})
    if(name IN_LIST arg_GUI)
      target_link_libraries(helper_${name} PRIVATE launcher_app)
    else()
      target_link_libraries(helper_${name} PRIVATE launcher_core)
    endif()
    add_dependencies(${test_target} helper_${name})
  endforeach()
endfunction()
