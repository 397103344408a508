# Helpers shared by the module, program and test CMake files.

# vistrel_module(<name> DIR <src dir> DEPS <targets...> [EXCLUDE <files...>])
# One static library per source folder; every .cpp in the folder (and its subfolders) belongs to it,
# except the EXCLUDE files (paths relative to DIR), which another target compiles.
function(vistrel_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.h ${M_DIR}/*.ui)
  foreach(f ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${M_DIR}/${f})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# vistrel_tests(<module> [ROOMS] [CORE] DEPS <targets...>)
# With ROOMS the module's tests may also lie one folder down (tests/<module>/<room>/), mirroring a
# source folder split into rooms; they still make one executable per kind.
# With CORE the tests link their DEPS and the test framework alone, with its own main (no toolkit,
# no test support library): the Qt-free modules are tested as the import tool uses them. Their
# helpers are the header-only ones of tests/support that use no toolkit.
# tests/<module>/*_test.cpp      -> label unit
# tests/<module>/*_guitest.cpp   -> label gui  (Qt offscreen platform)
# tests/<module>/*_e2etest.cpp   -> label e2e  (needs the X server and session bus of `make test`)
function(vistrel_tests module)
  cmake_parse_arguments(T "ROOMS;CORE" "" "DEPS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/tests/${module})
  foreach(kind unit gui e2e)
    if(kind STREQUAL "unit")
      set(pattern "*_test.cpp")
    elseif(kind STREQUAL "gui")
      set(pattern "*_guitest.cpp")
    else()
      set(pattern "*_e2etest.cpp")
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/${pattern})
    if(T_ROOMS)
      file(GLOB room_srcs CONFIGURE_DEPENDS ${dir}/*/${pattern})
      list(APPEND srcs ${room_srcs})
    endif()
    if(NOT srcs)
      continue()
    endif()
    string(REPLACE "/" "_" tname "${module}")
    set(exe test_${tname}_${kind})
    file(GLOB helpers CONFIGURE_DEPENDS ${dir}/support/*.cpp ${dir}/support/*.h)
    add_executable(${exe} ${srcs} ${helpers})
    if(T_CORE)
      target_link_libraries(${exe} PRIVATE ${T_DEPS} GTest::gtest_main)
      target_include_directories(${exe} PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/src)
      get_target_property(links ${exe} LINK_LIBRARIES)
      if(links MATCHES "Qt|vistrel_image;|vistrel_image$|vistrel_foundation|vistrel_testsupport")
        message(FATAL_ERROR "${exe} links more than the core: ${links}")
      endif()
    else()
      target_link_libraries(${exe} PRIVATE ${T_DEPS} vistrel_testsupport GTest::gtest GTest::gmock)
      target_include_directories(${exe} PRIVATE ${dir})
    endif()
    target_compile_definitions(${exe} PRIVATE
      VISTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VISTREL_BINARY_DIR="${PROJECT_BINARY_DIR}"
      VISTREL_BUNDLE_DIR="${VISTREL_BUNDLE_DIR}")
    set(env "QT_QPA_PLATFORM=offscreen")
    if(kind STREQUAL "e2e")
      set(env "")
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${kind} ENVIRONMENT "${env}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# The bundle tree:
#   Vistrel.app/Contents/{Info.plist, bin/Vistrel, Resources/}
#   Vistrel.app/Contents/Resources/{Vistrel Importer, libvistrel-import-general.so, Vistrel Reridev,
#                                   Vistrel Editor.app/}
#   Vistrel Editor.app/Contents/Resources/Vistrel Setup Assistant.app/
set(VISTREL_BUNDLE_DIR ${PROJECT_BINARY_DIR}/bundle)
set(VISTREL_DESKTOP_CONTENTS ${VISTREL_BUNDLE_DIR}/Vistrel.app/Contents)
set(VISTREL_EDITOR_CONTENTS ${VISTREL_DESKTOP_CONTENTS}/Resources/Vistrel\ Editor.app/Contents)
set(VISTREL_SETUP_CONTENTS ${VISTREL_EDITOR_CONTENTS}/Resources/Vistrel\ Setup\ Assistant.app/Contents)

# vistrel_bundle_modes(<target>): after <target> is built, the bundle tree is set to the modes the
# programs' and the import tool's checks of what they run and load require (platform/base/FileTrust.h),
# whatever the umask it was made under: folders and programs 0755, other files 0644, nothing writable
# by group or others. Links in the tree are left alone (chmod does not follow them in a walk).
function(vistrel_bundle_modes target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND chmod -R u+rwX,go+rX,go-w ${VISTREL_BUNDLE_DIR}
    VERBATIM)
endfunction()

# vistrel_app(<target> NAME <executable name> CONTENTS <Contents dir> ID <identifier>
#             RESOURCES <resource folder> SOURCES ... DEPS ...)
function(vistrel_app target)
  cmake_parse_arguments(A "" "NAME;CONTENTS;ID;RESOURCES" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${A_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${A_CONTENTS}/bin")
  vistrel_bundle_modes(${target})
  set(VISTREL_EXECUTABLE "${A_NAME}")
  set(VISTREL_IDENTIFIER "${A_ID}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in "${A_CONTENTS}/Info.plist" @ONLY)
  if(A_RESOURCES AND EXISTS ${A_RESOURCES})
    file(GLOB_RECURSE res CONFIGURE_DEPENDS ${A_RESOURCES}/*)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${A_RESOURCES} "${A_CONTENTS}/Resources"
      COMMAND chmod -R u+rwX,go+rX,go-w "${A_CONTENTS}/Resources"
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${res}
      COMMENT "Copying resources of ${A_NAME}")
    add_custom_target(${target}_resources DEPENDS ${stamp})
    add_dependencies(${target} ${target}_resources)
  endif()
endfunction()

# vistrel_tool(<target> NAME <executable name> SOURCES ... DEPS ...): a plain executable placed in the
# desktop application's Resources folder.
function(vistrel_tool target)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${A_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${VISTREL_DESKTOP_CONTENTS}/Resources")
  vistrel_bundle_modes(${target})
endfunction()
