# Module and test helpers. A module is a folder of .h/.cpp files that becomes one
# static library; its sources are globbed, so adding a file never touches a
# shared list. Tests live in <program>/tests/<module>/ and become one GoogleTest
# executable each, discovered by CTest.
#
# The layers are stated once, by each module's DEPS. A module compiles against
# a folder of its own in the build, module-views/<target>/, that holds links to
# its own folder and to the folders of the modules it declares (and, through
# their interfaces, of what those declare in turn); nothing else of the program
# is on its include path, so an #include of a module it does not declare fails
# the build. finish_module_views() makes the folders once every module is
# known and writes the table (module_table.json) the layers tests and the README
# diagrams are checked against.

# Records `target` (a module of `program`, "desktop" or "console", in `folder`
# relative to the program's source root), what it declares (`deps`, linked) and
# the modules whose headers alone it reads (`headers`: inline parts or a plain
# interface of a module that is loaded, not linked).
function(register_module target program folder deps headers)
  set_property(GLOBAL APPEND PROPERTY PROJECT_MODULES ${target})
  set_property(GLOBAL PROPERTY MODULE_PROGRAM_${target} ${program})
  set_property(GLOBAL PROPERTY MODULE_FOLDER_${target} ${folder})
  set_property(GLOBAL PROPERTY MODULE_DEPS_${target} ${deps} ${headers})
endfunction()

function(program_root program out)
  if(program STREQUAL "desktop")
    set(${out} ${PROJECT_SOURCE_DIR}/desktop PARENT_SCOPE)
  else()
    set(${out} ${PROJECT_SOURCE_DIR}/console/src PARENT_SCOPE)
  endif()
endfunction()

# pavo_module(NAME [DEPS ...] [HEADERS ...]) — static library from desktop/NAME/*.cpp
function(pavo_module name)
  cmake_parse_arguments(M "" "" "DEPS;HEADERS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/desktop ${CMAKE_CURRENT_SOURCE_DIR})
  register_module(${name} desktop ${folder} "${M_DEPS}" "${M_HEADERS}")
endfunction()

# brindle_module(NAME [DEPS ...] [HEADERS ...]) — static library from
# console/src/<dir>/*.cpp; NAME is the target (brindle_<dir>).
function(brindle_module name)
  cmake_parse_arguments(M "" "" "DEPS;HEADERS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/console/src ${CMAKE_CURRENT_SOURCE_DIR})
  register_module(${name} console ${folder} "${M_DEPS}" "${M_HEADERS}")
endfunction()

# module_view(TARGET PROGRAM [DEPS ...] [HEADERS ...]) — puts a target that is
# no module (a program of its own, a program's library) under the same rule: it
# reads its own folder and the modules DEPS names (which it links as it links
# them) and HEADERS names.
function(module_view target program)
  cmake_parse_arguments(V "" "" "DEPS;HEADERS" ${ARGN})
  program_root(${program} root)
  file(RELATIVE_PATH folder ${root} ${CMAKE_CURRENT_SOURCE_DIR})
  register_module(${target} ${program} ${folder} "${V_DEPS}" "${V_HEADERS}")
endfunction()

# Makes every module's include folder and writes module_table.json:
# {"desktop": {"<folder>": ["<folder it declares>", ...]}, "console": {...},
#  "gathered": {"desktop": {"<folder>": ["<folder it reads through a library
#  that gathers modules>", ...]}, "console": {...}}}.
function(finish_module_views)
  get_property(modules GLOBAL PROPERTY PROJECT_MODULES)
  set(views ${PROJECT_BINARY_DIR}/module-views)
  file(REMOVE_RECURSE ${views})
  set(desktop_rows)
  set(console_rows)
  set(desktop_gathered_rows)
  set(console_gathered_rows)
  foreach(target ${modules})
    get_property(program GLOBAL PROPERTY MODULE_PROGRAM_${target})
    get_property(folder GLOBAL PROPERTY MODULE_FOLDER_${target})
    get_property(deps GLOBAL PROPERTY MODULE_DEPS_${target})
    program_root(${program} root)
    # A library of the project that only gathers modules (brindle_services)
    # stands for them; the table lists what a module names itself.
    set(expanded)
    set(gathered_all)
    foreach(dep ${deps})
      if(TARGET ${dep} AND NOT dep IN_LIST modules)
        get_target_property(dep_type ${dep} TYPE)
        get_target_property(dep_imported ${dep} IMPORTED)
        if(dep_type STREQUAL "INTERFACE_LIBRARY" AND NOT dep_imported)
          get_target_property(gathered ${dep} INTERFACE_LINK_LIBRARIES)
          list(APPEND expanded ${gathered})
          list(APPEND gathered_all ${gathered})
          continue()
        endif()
      endif()
      list(APPEND expanded ${dep})
    endforeach()
    set(reads)
    foreach(dep ${expanded})
      if(NOT dep IN_LIST modules)
        continue() # a library from outside the project
      endif()
      get_property(dep_program GLOBAL PROPERTY MODULE_PROGRAM_${dep})
      if(NOT dep_program STREQUAL program)
        message(FATAL_ERROR "${target} (${program}) declares ${dep} of the other program: the two share no code")
      endif()
      get_property(dep_folder GLOBAL PROPERTY MODULE_FOLDER_${dep})
      list(APPEND reads ${dep_folder})
    endforeach()
    list(REMOVE_DUPLICATES reads)
    set(view ${views}/${target})
    foreach(shown ${folder} ${reads})
      get_filename_component(parent ${view}/${shown} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${root}/${shown} ${view}/${shown} SYMBOLIC)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
      target_include_directories(${target} PUBLIC ${view})
    else()
      target_include_directories(${target} PRIVATE ${view})
    endif()
    set(quoted)
    foreach(dep ${expanded})
      if(dep IN_LIST modules AND NOT dep IN_LIST gathered_all)
        get_property(dep_folder GLOBAL PROPERTY MODULE_FOLDER_${dep})
        list(APPEND quoted "\"${dep_folder}\"")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES quoted)
    list(JOIN quoted ", " quoted)
    list(APPEND ${program}_rows "    \"${folder}\": [${quoted}]")
    set(through)
    foreach(dep ${gathered_all})
      if(dep IN_LIST modules)
        get_property(dep_folder GLOBAL PROPERTY MODULE_FOLDER_${dep})
        list(APPEND through "\"${dep_folder}\"")
      endif()
    endforeach()
    if(through)
      list(REMOVE_DUPLICATES through)
      list(JOIN through ", " through)
      list(APPEND ${program}_gathered_rows "      \"${folder}\": [${through}]")
    endif()
  endforeach()
  list(JOIN desktop_rows ",\n" desktop_text)
  list(JOIN console_rows ",\n" console_text)
  list(JOIN desktop_gathered_rows ",\n" desktop_gathered)
  list(JOIN console_gathered_rows ",\n" console_gathered)
  file(WRITE ${PROJECT_BINARY_DIR}/module_table.json
       "{\n  \"desktop\": {\n${desktop_text}\n  },\n  \"console\": {\n${console_text}\n  },\n"
       "  \"gathered\": {\n    \"desktop\": {\n${desktop_gathered}\n    },\n"
       "    \"console\": {\n${console_gathered}\n    }\n  }\n}\n")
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
