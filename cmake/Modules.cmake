# Module and test helpers. A module is a folder of .h/.cpp files that becomes one
# static library; its sources are globbed, so adding a file never touches a
# shared list. Tests live in <program>/tests/<module>/ and become one GoogleTest
# executable each, discovered by CTest.
#
# The layers are stated once, by each module's DEPS and EXPOSES. A module
# compiles against a folder of its own in the build, module-views/<target>/,
# that holds links to its own folder, to the folders of the modules it declares
# and to those of the modules their headers show (EXPOSES, followed on);
# nothing else of the program is on its include path, so an #include of a
# module it does not declare fails the build, and so does one of a module that
# a module it declares only reads inside. A user of the module sees its folder
# (module-views/<target>.own/), or only the headers it OFFERS when it names
# them, and what it exposes. finish_module_views() makes
# the folders and links the modules once every module is known, and writes the
# table (module_table.json) the layers tests and the README diagrams are
# checked against.

# Records `target` (a module of `program`, "desktop" or "console", in `folder`
# relative to the program's source root), what it declares (`deps`, linked),
# the modules whose headers alone it reads (`headers`: inline parts or a plain
# interface of a module that is loaded, not linked) and the modules its own
# headers show to its users (`exposes`, linked and declared as well).
function(register_module target program folder deps headers exposes)
  set_property(GLOBAL APPEND PROPERTY PROJECT_MODULES ${target})
  set_property(GLOBAL PROPERTY MODULE_PROGRAM_${target} ${program})
  set_property(GLOBAL PROPERTY MODULE_FOLDER_${target} ${folder})
  set_property(GLOBAL PROPERTY MODULE_KEY_${target} ${folder})
  set_property(GLOBAL PROPERTY MODULE_DEPS_${target} ${deps} ${headers} ${exposes})
  set_property(GLOBAL PROPERTY MODULE_LINKS_${target} ${deps})
  set_property(GLOBAL PROPERTY MODULE_EXPOSES_${target} ${exposes})
endfunction()

function(program_root program out)
  if(program STREQUAL "desktop")
    set(${out} ${PROJECT_SOURCE_DIR}/desktop PARENT_SCOPE)
  else()
    set(${out} ${PROJECT_SOURCE_DIR}/console/src PARENT_SCOPE)
  endif()
endfunction()

# Links `target` to the libraries from outside the project among `deps` (the
# imported ones, seen only from the folder that found them), which hand their
# include folders and definitions on; `out` gets the others, linked once every
# module is known.
function(link_outside_libraries target deps out)
  set(later)
  foreach(dep ${deps})
    if(TARGET ${dep})
      get_target_property(imported ${dep} IMPORTED)
      if(imported)
        target_link_libraries(${target} PUBLIC ${dep})
        continue()
      endif()
    endif()
    list(APPEND later ${dep})
  endforeach()
  set(${out} ${later} PARENT_SCOPE)
endfunction()

# In a packaged build, the sources of `target` that name the packaged form's
# definition are compiled with it, and only they: PAVO_COMPILED_BUILD in the
# desktop program, BRINDLE_PACKAGED_BUILD in the console program. Each
# program's one header that tests it (desktop/pavo_base/test_switch.h,
# console/src/core/test_switch.h) gives it to every source that includes it, so
# that the switches' names are compiled out of the program with it. Any other
# header that tests either, or includes the desktop's, fails the configure: its
# includers would be compiled without it (and the linker would keep either of
# two forms of the gate).
function(packaged_form_files target srcs)
  if(NOT PAVO_COMPILED_BUILD)
    return()
  endif()
  foreach(src ${srcs})
    file(STRINGS ${src} names REGEX "PAVO_COMPILED_BUILD|pavo_base/test_switch\\.h" LIMIT_COUNT 1)
    if(names)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS PAVO_COMPILED_BUILD)
    endif()
    file(STRINGS ${src} names REGEX "BRINDLE_PACKAGED_BUILD|core/test_switch\\.h" LIMIT_COUNT 1)
    if(names)
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS BRINDLE_PACKAGED_BUILD)
    endif()
  endforeach()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER headers EXCLUDE REGEX "/(console/src/core|desktop/pavo_base)/test_switch\\.h$")
  foreach(header ${headers})
    file(STRINGS ${header} names
         REGEX "^[ \t]*#[ \t]*(if.*(PAVO_COMPILED_BUILD|BRINDLE_PACKAGED_BUILD)|include.*pavo_base/test_switch\\.h)"
         LIMIT_COUNT 1)
    if(names)
      message(FATAL_ERROR "${header} tests the packaged form's definition: only a source file may (${target})")
    endif()
  endforeach()
endfunction()

# A static library from the current folder's *.cpp, a module of `program`.
# With PART and FILES it is one concern of a folder that holds several: the
# files at the folder's top that the FILES patterns match ("chat_page*"), and
# it is named "<folder>/<PART>" in the build's table. Its users see those files
# alone, and every file at the top of such a folder belongs to one library.
# OFFERS: the headers (relative to the folder) its users see; without it they
# see its whole folder.
function(program_module name program)
  cmake_parse_arguments(M "" "PART" "DEPS;HEADERS;EXPOSES;FILES;OFFERS" ${ARGN})
  set(own)
  if(M_FILES)
    foreach(pattern ${M_FILES})
      file(GLOB matched RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
      list(APPEND own ${matched})
    endforeach()
    list(FILTER own INCLUDE REGEX "\\.(h|cpp)$")
    list(REMOVE_DUPLICATES own)
    if(NOT own)
      message(FATAL_ERROR "${name}: its FILES (${M_FILES}) match no file of ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set(srcs)
    foreach(file ${own})
      if(file MATCHES "\\.cpp$")
        list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      endif()
    endforeach()
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    # A sub-folder with a CMakeLists.txt of its own is a module of its own.
    file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(list_file ${nested})
      get_filename_component(sub ${list_file} DIRECTORY)
      set(kept)
      foreach(src ${srcs})
        string(FIND ${src} ${sub}/ at)
        if(NOT at EQUAL 0)
          list(APPEND kept ${src})
        endif()
      endforeach()
      set(srcs ${kept})
    endforeach()
  endif()
  add_library(${name} STATIC ${srcs})
  packaged_form_files(${name} "${srcs}")
  program_root(${program} root)
  file(RELATIVE_PATH folder ${root} ${CMAKE_CURRENT_SOURCE_DIR})
  link_outside_libraries(${name} "${M_DEPS}" later)
  register_module(${name} ${program} ${folder} "${M_DEPS}" "${M_HEADERS}" "${M_EXPOSES}")
  set_property(GLOBAL PROPERTY MODULE_LINKS_${name} ${later})
  if(M_OFFERS)
    foreach(offered ${M_OFFERS})
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${offered})
        message(FATAL_ERROR "${name} offers ${offered}, which is no file of ${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY MODULE_OFFERS_${name} ${M_OFFERS})
  endif()
  if(own)
    set_property(GLOBAL PROPERTY MODULE_KEY_${name} ${folder}/${M_PART})
    set_property(GLOBAL PROPERTY MODULE_FILES_${name} ${own})
    set_property(GLOBAL APPEND PROPERTY SHARED_FOLDERS_${program} ${folder})
  endif()
endfunction()

# pavo_module(NAME [DEPS ...] [EXPOSES ...] [HEADERS ...]) — static library
# from desktop/NAME/*.cpp. EXPOSES: the modules whose types its headers show.
function(pavo_module name)
  program_module(${name} desktop ${ARGN})
endfunction()

# brindle_module(NAME [DEPS ...] [EXPOSES ...] [HEADERS ...]) — static library
# from console/src/<dir>/*.cpp; NAME is the target (brindle_<dir>).
function(brindle_module name)
  program_module(${name} console ${ARGN})
endfunction()

# module_view(TARGET PROGRAM [DEPS ...] [HEADERS ...]) — puts a target that is
# no module (a program of its own, a program's library) under the same rule: it
# reads its own folder and the modules DEPS names (which it links as it links
# them) and HEADERS names.
function(module_view target program)
  cmake_parse_arguments(V "" "" "DEPS;HEADERS" ${ARGN})
  program_root(${program} root)
  file(RELATIVE_PATH folder ${root} ${CMAKE_CURRENT_SOURCE_DIR})
  register_module(${target} ${program} ${folder} "${V_DEPS}" "${V_HEADERS}" "")
  set_property(GLOBAL PROPERTY MODULE_SELF_LINKED_${target} TRUE)
endfunction()

# The project modules `names` stand for: a library of the project that only
# gathers modules (brindle_services, pavo_runtime, pavo_app) stands for those it gathers.
function(expand_gathered names modules out gathered_out)
  set(expanded)
  set(gathered_all)
  foreach(dep ${names})
    if(TARGET ${dep} AND NOT dep IN_LIST modules)
      get_target_property(dep_type ${dep} TYPE)
      get_target_property(dep_imported ${dep} IMPORTED)
      if(dep_type STREQUAL "INTERFACE_LIBRARY" AND NOT dep_imported)
        get_target_property(gathered ${dep} INTERFACE_LINK_LIBRARIES)
        foreach(part ${gathered})
          if(part IN_LIST modules)
            list(APPEND expanded ${part})
            list(APPEND gathered_all ${part})
          endif()
        endforeach()
        continue()
      endif()
    endif()
    list(APPEND expanded ${dep})
  endforeach()
  set(${out} ${expanded} PARENT_SCOPE)
  set(${gathered_out} ${gathered_all} PARENT_SCOPE)
endfunction()

# Links `folder` (relative to `root`) into `view`. A folder that holds
# modules of its own (`folders`: the program's module folders) becomes a
# folder of the view with a link to each of its entries but those modules, so
# reading a module never shows the modules below it; those it may read are
# linked on their own.
function(link_module_folder view root folder folders)
  set(inner)
  foreach(other ${folders})
    string(FIND ${other} ${folder}/ at)
    if(at EQUAL 0)
      list(APPEND inner ${other})
    endif()
  endforeach()
  if(NOT inner)
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${root}/${folder} ${view}/${folder} SYMBOLIC)
    return()
  endif()
  file(MAKE_DIRECTORY ${view}/${folder})
  # A file added to the folder is linked at the next configure, which its
  # addition starts.
  file(GLOB entries RELATIVE ${root}/${folder} LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/${folder}/*)
  foreach(entry ${entries})
    set(path ${folder}/${entry})
    if(path IN_LIST inner)
      continue()
    endif()
    set(holds FALSE)
    foreach(other ${inner})
      string(FIND ${other} ${path}/ at)
      if(at EQUAL 0)
        set(holds TRUE)
      endif()
    endforeach()
    if(holds)
      link_module_folder(${view} ${root} ${path} "${inner}")
    elseif(NOT EXISTS ${view}/${path})
      file(CREATE_LINK ${root}/${path} ${view}/${path} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# Links the files of a module that is one concern of a shared folder into `view`;
# with `property` MODULE_OFFERS, the headers a module offers its users.
function(link_module_files view root target)
  set(property MODULE_FILES)
  if(ARGC GREATER 3)
    set(property ${ARGV3})
  endif()
  get_property(folder GLOBAL PROPERTY MODULE_FOLDER_${target})
  get_property(files GLOBAL PROPERTY ${property}_${target})
  file(MAKE_DIRECTORY ${view}/${folder})
  foreach(file ${files})
    if(NOT EXISTS ${view}/${folder}/${file})
      file(CREATE_LINK ${root}/${folder}/${file} ${view}/${folder}/${file} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# Fails the configure on a file at the top of a folder of several libraries
# (`folder` of `program`) that no library or two of them claim.
function(check_shared_folder program folder modules)
  program_root(${program} root)
  file(GLOB present RELATIVE ${root}/${folder} CONFIGURE_DEPENDS ${root}/${folder}/*.h ${root}/${folder}/*.cpp)
  foreach(file ${present})
    set(owners)
    foreach(target ${modules})
      get_property(target_folder GLOBAL PROPERTY MODULE_FOLDER_${target})
      get_property(files GLOBAL PROPERTY MODULE_FILES_${target})
      if(target_folder STREQUAL folder AND file IN_LIST files)
        list(APPEND owners ${target})
      endif()
    endforeach()
    list(LENGTH owners count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${folder}/${file} belongs to ${count} of the libraries of ${folder}/CMakeLists.txt "
                          "(${owners}): name it in the FILES of one")
    endif()
  endforeach()
endfunction()

# Makes every module's include folders, links each library to what it declares
# (the modules it exposes for its users too, the others for itself alone:
# static libraries still link them, their include folders stay its own), and
# writes module_table.json:
# {"desktop": {"<folder>": ["<folder it declares>", ...]}, "console": {...},
#  "exposes": {"desktop": {"<folder>": ["<folder its headers show>", ...]}, ...},
#  "gathered": {"desktop": {"<folder>": ["<folder it reads through a library
#  that gathers modules>", ...]}, "console": {...}},
#  "files": {"desktop": {"<folder>/<part>": ["<folder>/<file>", ...]}, ...}}.
# A library that is one concern of a shared folder (PART, FILES) stands in the
# table as "<folder>/<part>".
function(finish_module_views)
  get_property(modules GLOBAL PROPERTY PROJECT_MODULES)
  set(views ${PROJECT_BINARY_DIR}/module-views)
  file(REMOVE_RECURSE ${views})
  foreach(program desktop console)
    set(${program}_rows)
    set(${program}_exposes_rows)
    set(${program}_gathered_rows)
    set(${program}_files_rows)
    get_property(shared_folders GLOBAL PROPERTY SHARED_FOLDERS_${program})
    if(shared_folders)
      list(REMOVE_DUPLICATES shared_folders)
    endif()
    foreach(shared ${shared_folders})
      check_shared_folder(${program} ${shared} "${modules}")
    endforeach()
  endforeach()
  foreach(target ${modules})
    get_property(program GLOBAL PROPERTY MODULE_PROGRAM_${target})
    get_property(folder GLOBAL PROPERTY MODULE_FOLDER_${target})
    list(APPEND ${program}_folders ${folder})
  endforeach()
  foreach(target ${modules})
    get_property(program GLOBAL PROPERTY MODULE_PROGRAM_${target})
    get_property(folder GLOBAL PROPERTY MODULE_FOLDER_${target})
    get_property(key GLOBAL PROPERTY MODULE_KEY_${target})
    get_property(own_files GLOBAL PROPERTY MODULE_FILES_${target})
    set(program_folders ${${program}_folders})
    get_property(deps GLOBAL PROPERTY MODULE_DEPS_${target})
    get_property(links GLOBAL PROPERTY MODULE_LINKS_${target})
    get_property(exposes GLOBAL PROPERTY MODULE_EXPOSES_${target})
    program_root(${program} root)
    expand_gathered("${deps}" "${modules}" expanded gathered_all)
    set(reads)
    foreach(dep ${expanded})
      if(NOT dep IN_LIST modules)
        continue() # a library from outside the project
      endif()
      get_property(dep_program GLOBAL PROPERTY MODULE_PROGRAM_${dep})
      if(NOT dep_program STREQUAL program)
        message(FATAL_ERROR "${target} (${program}) declares ${dep} of the other program: the two share no code")
      endif()
      list(APPEND reads ${dep})
    endforeach()
    foreach(dep ${exposes})
      if(NOT dep IN_LIST modules)
        message(FATAL_ERROR "${target} exposes ${dep}, which is no module of the project")
      endif()
    endforeach()
    # What the declared modules' headers show, followed on.
    set(shown_modules ${reads})
    set(pending ${reads})
    while(pending)
      list(POP_FRONT pending next)
      get_property(next_exposes GLOBAL PROPERTY MODULE_EXPOSES_${next})
      foreach(more ${next_exposes})
        if(NOT more IN_LIST shown_modules)
          list(APPEND shown_modules ${more})
          list(APPEND pending ${more})
        endif()
      endforeach()
    endwhile()
    set(view ${views}/${target})
    set(shown_folders)
    if(own_files)
      link_module_files(${view} ${root} ${target})
    else()
      set(shown_folders ${folder})
    endif()
    foreach(dep ${shown_modules})
      get_property(dep_files GLOBAL PROPERTY MODULE_FILES_${dep})
      get_property(dep_offers GLOBAL PROPERTY MODULE_OFFERS_${dep})
      if(dep_offers)
        link_module_files(${view} ${root} ${dep} MODULE_OFFERS)
        continue()
      endif()
      if(dep_files)
        link_module_files(${view} ${root} ${dep})
        continue()
      endif()
      get_property(dep_folder GLOBAL PROPERTY MODULE_FOLDER_${dep})
      list(APPEND shown_folders ${dep_folder})
    endforeach()
    list(REMOVE_DUPLICATES shown_folders)
    foreach(shown ${shown_folders})
      link_module_folder(${view} ${root} ${shown} "${program_folders}")
    endforeach()
    get_target_property(type ${target} TYPE)
    get_property(self_linked GLOBAL PROPERTY MODULE_SELF_LINKED_${target})
    if(self_linked AND type STREQUAL "STATIC_LIBRARY")
      # A program's library hands its program what it reads.
      target_include_directories(${target} PUBLIC ${view})
    else()
      target_include_directories(${target} PRIVATE ${view})
    endif()
    if(NOT self_linked AND (type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY"))
      set(own ${views}/${target}.own)
      get_property(own_offers GLOBAL PROPERTY MODULE_OFFERS_${target})
      if(own_offers)
        link_module_files(${own} ${root} ${target} MODULE_OFFERS)
      elseif(own_files)
        link_module_files(${own} ${root} ${target})
      else()
        link_module_folder(${own} ${root} ${folder} "${program_folders}")
      endif()
      target_include_directories(${target} INTERFACE ${own})
      # The rest of what is outside the project keeps handing its include
      # folders and definitions on; a module's own stay its own unless exposed.
      foreach(dep ${links})
        expand_gathered("${dep}" "${modules}" parts gathers)
        if(dep IN_LIST modules OR gathers)
          target_link_libraries(${target} PRIVATE ${dep})
        else()
          target_link_libraries(${target} PUBLIC ${dep})
        endif()
      endforeach()
      target_link_libraries(${target} PUBLIC ${exposes})
    endif()
    set(quoted)
    foreach(dep ${expanded})
      if(dep IN_LIST modules AND NOT dep IN_LIST gathered_all)
        get_property(dep_key GLOBAL PROPERTY MODULE_KEY_${dep})
        list(APPEND quoted "\"${dep_key}\"")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES quoted)
    list(JOIN quoted ", " quoted)
    list(APPEND ${program}_rows "    \"${key}\": [${quoted}]")
    set(quoted)
    foreach(dep ${exposes})
      get_property(dep_key GLOBAL PROPERTY MODULE_KEY_${dep})
      list(APPEND quoted "\"${dep_key}\"")
    endforeach()
    if(quoted)
      list(JOIN quoted ", " quoted)
      list(APPEND ${program}_exposes_rows "      \"${key}\": [${quoted}]")
    endif()
    set(through)
    foreach(dep ${gathered_all})
      get_property(dep_key GLOBAL PROPERTY MODULE_KEY_${dep})
      list(APPEND through "\"${dep_key}\"")
    endforeach()
    if(through)
      list(REMOVE_DUPLICATES through)
      list(JOIN through ", " through)
      list(APPEND ${program}_gathered_rows "      \"${key}\": [${through}]")
    endif()
    if(own_files)
      set(quoted)
      foreach(file ${own_files})
        list(APPEND quoted "\"${folder}/${file}\"")
      endforeach()
      list(JOIN quoted ", " quoted)
      list(APPEND ${program}_files_rows "      \"${key}\": [${quoted}]")
    endif()
  endforeach()
  foreach(program desktop console)
    foreach(kind "" _exposes _gathered _files)
      list(JOIN ${program}${kind}_rows ",\n" ${program}${kind}_text)
    endforeach()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/module_table.json
       "{\n  \"desktop\": {\n${desktop_text}\n  },\n  \"console\": {\n${console_text}\n  },\n"
       "  \"exposes\": {\n    \"desktop\": {\n${desktop_exposes_text}\n    },\n"
       "    \"console\": {\n${console_exposes_text}\n    }\n  },\n"
       "  \"gathered\": {\n    \"desktop\": {\n${desktop_gathered_text}\n    },\n"
       "    \"console\": {\n${console_gathered_text}\n    }\n  },\n"
       "  \"files\": {\n    \"desktop\": {\n${desktop_files_text}\n    },\n"
       "    \"console\": {\n${console_files_text}\n    }\n  }\n}\n")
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
  # Once every target exists: the programs its tests run build with it. (The
  # name goes in now: a deferred call reads its arguments when it runs.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL test_builds_the_programs_it_names [[${name}]])")
endfunction()

# A test target builds every program its tests run: each target whose file a
# compile definition of the test names ($<TARGET_FILE:...>) becomes a
# dependency, so running one test target after building only it finds the
# programs there and new. (Programs a test reaches by their place in the build
# folder instead add their dependency where the test target is made.)
function(test_builds_the_programs_it_names name)
  get_target_property(definitions ${name} COMPILE_DEFINITIONS)
  if(NOT definitions)
    return()
  endif()
  string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]+>" named "${definitions}")
  foreach(expression ${named})
    string(REGEX REPLACE "^\\$<TARGET_FILE:([^>]+)>$" "\\1" program "${expression}")
    if(TARGET ${program})
      get_target_property(imported ${program} IMPORTED)
      if(NOT imported)
        add_dependencies(${name} ${program})
      endif()
    endif()
  endforeach()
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
