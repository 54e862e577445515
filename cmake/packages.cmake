# One library per package folder: every .cpp beside the CMakeLists.txt except *_test.cpp.
# Tests of a package (*_test.cpp) form one test binary, registered with CTest.
# A test suite's name chooses its CTest label: Cups* -> cups, Browser* -> browser,
# Slow* -> slow, anything else -> unit.

function(orvanta_package name)
  cmake_parse_arguments(PKG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  # A build may make a test binary from some of its files only: an entry
  # "<binary>:<file>,<file>" of ORVANTA_TEST_FILES names them (the sanitizer
  # runs of CI build only the files of the tests they run).
  foreach(entry IN LISTS ORVANTA_TEST_FILES)
    if(entry MATCHES "^${name}_test:(.+)$")
      string(REPLACE "," ";" tests "${CMAKE_MATCH_1}")
      list(TRANSFORM tests PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${PKG_DEPS} PRIVATE ${PKG_PRIVATE_DEPS})
  else()
    # A package of headers only (or one whose sources are still to come).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${PKG_DEPS})
  endif()
  if(ORVANTA_BUILD_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${PKG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    orvanta_register_tests(${name}_test)
  endif()
endfunction()

function(orvanta_register_tests target)
  # Test programs drive code that is optimised in its libraries: they are
  # compiled at -O1, which takes a quarter less time than -O3.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${ORVANTA_UNITY_TEST_BATCH})
  # Under the address and undefined-behaviour sanitizers a test program's own files
  # compile at -O0, instrumented as at -O1: at -O1 they take three times as long to
  # compile, and the code they test runs from its libraries, built at -O1.
  if(ORVANTA_SANITIZE MATCHES "address")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  gtest_discover_tests(${target}
    TEST_FILTER "-Cups*:Browser*:Slow*"
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit TIMEOUT 300)
  foreach(kind cups browser slow)
    string(SUBSTRING ${kind} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${kind} 1 -1 rest)
    gtest_discover_tests(${target}
      TEST_FILTER "${first}${rest}*"
      TEST_LIST ${target}_${kind}_TESTS
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${kind} TIMEOUT 600)
  endforeach()
endfunction()

# orvanta_file_definitions(<target> <source file> <definition>...): definitions
# for one source file of a target. A definition holding a path of this checkout
# or its build folder differs between checkouts, so the compiler cache they
# share misses every file it is given to: only the file that reads it gets it.
function(orvanta_file_definitions target file)
  set_property(SOURCE ${file} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS ${ARGN})
endfunction()
