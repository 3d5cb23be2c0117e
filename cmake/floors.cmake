# ravelgate_floor(<name> [BELOW <floor>] [HEADERS <folder>...])
#
# One floor of the module's code as a static library, tolvaran_<name>, built
# from the sources its folder's CMakeLists.txt adds. A floor links only the
# floor below it (and so, through it, the ones further down) and sees only
# their headers: its include folder, build/floors/<name>, holds a link to its
# own source folder and nothing else, so "#include "alerting/..."" from
# detection is not found at all. HEADERS names more source folders that
# every floor from this one up may include (resources/ for the resource ids).
#
# A static library alone lets a call up the floors link whenever the callee's
# object happens to be in the link already, so every floor is also linked by
# itself into a DLL, tolvaran_<name>_alone: all of the floor's objects
# (whole archive) on top of the floors below as ordinary archives. An object
# that calls into a floor above leaves an undefined reference there, and that
# DLL, and with it the build, fails. The DLL is never loaded.
#
# Included once by the top-level CMakeLists.txt.
include_guard(GLOBAL)

set(RAVELGATE_FLOORS_DIR ${CMAKE_BINARY_DIR}/floors)

function(ravelgate_floor name)
  cmake_parse_arguments(ARG "" "BELOW" "HEADERS" ${ARGN})
  set(target tolvaran_${name})
  set(include_dir ${RAVELGATE_FLOORS_DIR}/${name}/include)
  file(MAKE_DIRECTORY ${include_dir})
  foreach(folder ${name} ${ARG_HEADERS})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${include_dir}/${folder} SYMBOLIC)
  endforeach()

  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${include_dir})
  target_compile_definitions(${target} PRIVATE ${RAVELGATE_MODULE_WINDOWS})
  # GCC guesses our own COM object behind an interface pointer of the same
  # type and inlines its whole release path beside each call, with the
  # guess's check: several kilobytes of the DLL for calls that go to a
  # component.
  target_compile_options(${target} PRIVATE -fno-devirtualize-speculatively)
  if(ARG_BELOW)
    target_link_libraries(${target} PUBLIC tolvaran_${ARG_BELOW})
  endif()

  add_library(${target}_alone SHARED ${CMAKE_SOURCE_DIR}/cmake/floor_alone.cpp)
  target_link_libraries(${target}_alone PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  set_target_properties(${target}_alone PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${RAVELGATE_FLOORS_DIR}/${name}
    ARCHIVE_OUTPUT_DIRECTORY ${RAVELGATE_FLOORS_DIR}/${name})
endfunction()
