# Module and test helpers. A module is a folder of .h/.cpp files that becomes one
# static library; its sources are globbed, so adding a file never touches a
# shared list. Tests live in <program>/tests/<module>/ and become one GoogleTest
# executable each, discovered by CTest.

# pavo_module(NAME [DEPS ...]) — static library from desktop/NAME/*.cpp
function(pavo_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/desktop)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# brindle_module(NAME [DEPS ...]) — static library from console/src/<dir>/*.cpp;
# NAME is the target (brindle_<dir>).
function(brindle_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/console/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# project_test(NAME [LABELS ...] [DEPS ...]) — one gtest executable from the
# current folder's *.cpp. LABELS: gui (needs a display), peer (needs an
# npm-installed agent CLI), slow.
function(project_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/testing/env/project_env.cpp)
  target_link_libraries(${name} PRIVATE ${T_DEPS} project_testing GTest::gtest GTest::gmock GTest::gtest_main)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/testing/env/project_env.cpp TARGET_DIRECTORY ${name} PROPERTIES
    COMPILE_DEFINITIONS "PROJECT_SOURCE_DIR_VALUE=\"${PROJECT_SOURCE_DIR}\";PROJECT_BINARY_DIR_VALUE=\"${PROJECT_BINARY_DIR}\"")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # Tests that must not run beside each other (heavy peers) share a lock name.
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt,
# but those named after EXCEPT.
function(add_all_subdirectories)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  if(A_EXCEPT)
    list(REMOVE_ITEM children ${A_EXCEPT})
  endif()
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
