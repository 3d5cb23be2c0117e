# ravelgate_version_resource(<target> FILENAME <file name> DESCRIPTION <text>)
#
# Gives a binary we ship its VERSIONINFO, made from cmake/version.rc.in with
# the project's one version, and names it among the shipped binaries (the
# release strips exactly those). The target's own sources see the version as
# RAVELGATE_VERSION, for --version.
#
# Included once by the top-level CMakeLists.txt, after project().
include_guard(GLOBAL)

set(RAVELGATE_COMPANY "Ravelgate")
set(RAVELGATE_PRODUCT "Ravelgate")
set(RAVELGATE_COPYRIGHT "Copyright (C) 2026 Ravelgate")

# Windows wants four numbers; an absent part of the project's version is 0.
set(RAVELGATE_VERSION_PARTS)
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND RAVELGATE_VERSION_PARTS 0)
  else()
    list(APPEND RAVELGATE_VERSION_PARTS ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN RAVELGATE_VERSION_PARTS "," RAVELGATE_VERSION_COMMAS)
list(JOIN RAVELGATE_VERSION_PARTS "." RAVELGATE_VERSION_QUAD)

set(RAVELGATE_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(ravelgate_version_resource target)
  cmake_parse_arguments(ARG "" "FILENAME;DESCRIPTION" "" ${ARGN})
  if(NOT ARG_FILENAME OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "ravelgate_version_resource(${target}): FILENAME and DESCRIPTION are needed")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(RAVELGATE_FILE_TYPE VFT_APP)
  else()
    set(RAVELGATE_FILE_TYPE VFT_DLL)
  endif()
  set(RAVELGATE_FILE_NAME ${ARG_FILENAME})
  get_filename_component(RAVELGATE_INTERNAL_NAME ${ARG_FILENAME} NAME_WE)
  set(RAVELGATE_FILE_DESCRIPTION ${ARG_DESCRIPTION})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${RAVELGATE_VERSION_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  target_compile_definitions(${target} PRIVATE RAVELGATE_VERSION="${PROJECT_VERSION}")
  set_property(GLOBAL APPEND PROPERTY RAVELGATE_SHIPPED_TARGETS ${target})
endfunction()
