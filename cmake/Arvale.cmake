# Shared helpers for the folders' CMakeLists.

# arvale_layer(NAME FOLDER [LINKS ...]): a static library of every .cpp in FOLDER
# (not below it), with the repository root on the include path.
function(arvale_layer name folder)
  cmake_parse_arguments(ARG "" "" "LINKS;SOURCES" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${folder}/*.cpp)
  file(GLOB _hdr CONFIGURE_DEPENDS ${folder}/*.h)
  if(NOT _src AND NOT ARG_SOURCES)
    # A layer that has no code yet still exists, so that others can name it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${_src} ${_hdr} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# arvale_tests(NAME FOLDER [LINKS ...]): one GoogleTest executable of every .cpp in
# FOLDER, registered with CTest test by test. Tests run with the offscreen platform
# and with their own temporary settings and base folders (see the test fixtures).
function(arvale_tests name folder)
  cmake_parse_arguments(ARG "" "" "LINKS;PROPERTIES" ${ARGN})
  if(NOT ARVALE_TESTS)
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ARVALE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ARVALE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${ARG_PROPERTIES})
endfunction()

# arvale_locale_test(NAME EXECUTABLE FILTER): runs the GoogleTest cases matching FILTER
# again under the German locale (decimal comma, German month names), which the
# program's own formats must not follow. The test main fails the run when the locale
# did not take effect (platform/testsupport/TestSupport.h).
function(arvale_locale_test name executable filter)
  if(NOT TARGET ${executable})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${executable} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "LC_ALL=de_DE.UTF-8;LANG=de_DE.UTF-8;ARVALE_EXPECT_LOCALE=de_DE;QT_QPA_PLATFORM=offscreen")
endfunction()

# arvale_private_debug_log(TEST): a test that ctest starts without one of the test
# mains (which do this themselves) sends its debug log to a socket of its own where
# nobody listens, never to a viewer the developer runs.
function(arvale_private_debug_log test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "ARVALE_CODESITE_SOCKET=${CMAKE_CURRENT_BINARY_DIR}/${test}.no-viewer/codesite.sock")
endfunction()
