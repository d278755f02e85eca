# How long the build takes. A first build compiles on two cores in a few
# minutes because:
#   - the libraries and test programs are unity builds: their sources are
#     compiled in batches of eight, so each batch parses the Qt headers once;
#   - the Qt headers themselves are precompiled, once per group of targets
#     that share a header (see mapvale_precompile_headers below);
#   - moc for a library does not wait until the libraries it links are built;
#   - ccache, when installed, is set up so that it can cache the compiles
#     that use a precompiled header.
# Included from the top-level CMakeLists.txt before any target is defined.

option(MAPVALE_UNITY_BUILD "Compile the sources of each library and test program in batches" ON)
option(MAPVALE_PRECOMPILED_HEADERS "Precompile the Qt headers shared by the targets" ON)
option(MAPVALE_CHECK_HEADERS
       "Also compile every header of src/ on its own, so a batch cannot hide a missing include" OFF)

set(CMAKE_UNITY_BUILD ${MAPVALE_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# moc reads the target's own headers only; it need not wait for the targets
# it links to be built.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # With a precompiled header ccache needs these, and for GCC the compile must
  # name the header in its preprocessed output (-fpch-preprocess).
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CCACHE_PROGRAM})
  if(MAPVALE_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
  endif()
endif()

# Headers precompiled for each group. Everything here is in every compile of
# the group, so it stays to what most of the group's sources include anyway.
set(MAPVALE_PCH_CORE
  <QByteArray> <QDateTime> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList>
  <QLoggingCategory> <QObject> <QSet> <QString> <QStringList> <QTimer> <QVariant>
  <algorithm> <functional> <memory> <optional> <vector>)
set(MAPVALE_PCH_WIDGETS ${MAPVALE_PCH_CORE}
  <QDialog> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton> <QVBoxLayout> <QWidget>)
set(MAPVALE_PCH_TEST ${MAPVALE_PCH_CORE} <QTemporaryDir> <QTest> <QSignalSpy> <gtest/gtest.h>)
set(MAPVALE_PCH_TEST_WIDGETS ${MAPVALE_PCH_WIDGETS} <QTemporaryDir> <QTest> <QSignalSpy>
  <gtest/gtest.h>)

# mapvale_precompile_headers(<group> HEADERS <header>... LINK <library>...
#                            TARGETS <target>...)
# Precompiles the headers once, in mapvale_pch_<group>, a target of its own
# that links only the LINK libraries, and has each of TARGETS reuse that
# header. GCC uses a precompiled header only where every macro defined when it
# was made is defined the same way, so the header is made with the fewest
# macros of the group: those of mapvale_build_flags and of the LINK libraries,
# which every target of the group links. Targets that do not exist in this
# configuration are skipped.
function(mapvale_precompile_headers group)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LINK;TARGETS")
  if(NOT MAPVALE_PRECOMPILED_HEADERS)
    return()
  endif()
  set(targets "")
  foreach(target IN LISTS arg_TARGETS)
    if(TARGET ${target})
      list(APPEND targets ${target})
    endif()
  endforeach()
  if(NOT targets)
    return()
  endif()
  set(owner mapvale_pch_${group})
  set(source ${CMAKE_BINARY_DIR}/pch/${group}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Only the precompiled headers of the ${group} targets.\n")
  add_library(${owner} OBJECT ${source})
  set_target_properties(${owner} PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
  target_link_libraries(${owner} PRIVATE ${arg_LINK} mapvale_build_flags)
  target_precompile_headers(${owner} PRIVATE ${arg_HEADERS})
  foreach(target IN LISTS targets)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()

# mapvale_check_headers(<target>...)
# With MAPVALE_CHECK_HEADERS, adds <target>_headers: one compile per header
# next to the target's sources, each including that header alone, with the
# target's include paths and Qt modules. Nothing links it; building it is the
# check (it is part of the default build).
function(mapvale_check_headers)
  if(NOT MAPVALE_CHECK_HEADERS)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(dirs "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.cpp$")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
        cmake_path(GET source PARENT_PATH dir)
        list(APPEND dirs ${dir})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(checks "")
    foreach(dir IN LISTS dirs)
      file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
      foreach(header IN LISTS headers)
        cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
        string(MAKE_C_IDENTIFIER "${relative}" name)
        set(check ${CMAKE_BINARY_DIR}/header-check/${target}/${name}.cpp)
        file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${header}\"\n")
        list(APPEND checks ${check})
      endforeach()
    endforeach()
    if(NOT checks)
      continue()
    endif()
    add_library(${target}_headers OBJECT ${checks})
    set_target_properties(${target}_headers PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
    get_target_property(links ${target} LINK_LIBRARIES)
    target_link_libraries(${target}_headers PRIVATE ${target} ${links})
  endforeach()
endfunction()
