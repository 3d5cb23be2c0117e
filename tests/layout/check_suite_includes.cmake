# cmake -DSOURCE_DIR=<repository> -P check_suite_includes.cmake
# The suite's floors: every folder of suite/ may include its own headers and
# those of the folders named for it below, each include written with its
# folder from the source root ("suite/mail/charset.h"). Of the module, a
# suite folder sees the support floor and, where named, the few headers the
# detection and alerting floors offer the suite; never the module floor or
# resources/. Fails, naming each one, for an include outside that, and for
# a suite library that exports its own folder as an include root.
cmake_policy(SET CMP0057 NEW)

# The allowed graph, bottom up, as the includes have it.
set(reach_base "")
set(reach_com_server base support)
set(reach_mail base support)
set(reach_ui_library base support)
set(reach_window_probe base support)
set(reach_explain base support history)
set(reach_html_dialog base com_server support)
set(reach_settings_store base com_server support)
set(reach_host base mail explain support)
set(reach_proxy base mail explain support history)
set(reach_ctl base mail explain host proxy settings_store support history settings auto_mode)

# What the module's upper floors offer the suite, by name.
set(offer_history detection/history_region.h detection/memory_history.h detection/send_history.h)
set(offer_settings detection/detection_settings.h detection/component.h)
set(offer_auto_mode alerting/auto_mode.h)

set(violations "")
set(nFiles 0)
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/suite ${SOURCE_DIR}/suite/*)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/suite/${folder})
    continue()
  endif()
  if(NOT DEFINED reach_${folder})
    list(APPEND violations "suite/${folder}: a folder with no place in the suite's floors")
    continue()
  endif()
  set(reach ${reach_${folder}})
  set(offered "")
  foreach(name history settings auto_mode)
    if(name IN_LIST reach)
      list(APPEND offered ${offer_${name}})
    endif()
  endforeach()

  file(STRINGS ${SOURCE_DIR}/suite/${folder}/CMakeLists.txt roots REGEX "include_directories.*CMAKE_CURRENT_SOURCE_DIR")
  foreach(line IN LISTS roots)
    list(APPEND violations "suite/${folder}/CMakeLists.txt: exports its own folder: ${line}")
  endforeach()

  file(GLOB_RECURSE sources ${SOURCE_DIR}/suite/${folder}/*.h ${SOURCE_DIR}/suite/${folder}/*.cpp
       ${SOURCE_DIR}/suite/${folder}/*.rc)
  foreach(source IN LISTS sources)
    math(EXPR nFiles "${nFiles} + 1")
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]*)\".*$" "\\1" header "${line}")
      if(header MATCHES "^suite/([a-z_]+)/")
        set(target ${CMAKE_MATCH_1})
        if(target STREQUAL folder OR target IN_LIST reach)
          continue()
        endif()
      elseif(header MATCHES "^support/")
        if("support" IN_LIST reach)
          continue()
        endif()
      elseif(header IN_LIST offered)
        continue()
      endif()
      list(APPEND violations "${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(nFiles EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}/suite")
endif()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes outside the suite's floors:\n  ${text}")
endif()
message(STATUS "${nFiles} suite files, every include within the suite's floors")
