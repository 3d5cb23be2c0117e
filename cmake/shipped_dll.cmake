# ravelgate_shipped_dll(target)
#
# Links a DLL that we ship so it can be loaded and freed any number of times.
# The statically linked C++ runtime calls a handful of thread functions
# (unwinder frame registry, emulated thread-locals, exception pool, guards of
# function-local statics). Its own thread library keeps a thread-local index,
# an event and a thread handle for every loaded copy and never frees them:
# a host aborts after about a thousand loads. Such DLLs take those calls from
# runtime/dll_threads.cpp instead and do not link the thread library at all.
# Executables and the tests keep the ordinary runtime. A DLL that needs more
# than the runtime's calls (std::thread, timed waits) fails to link.
#
# Included once by the top-level CMakeLists.txt; use:
#      ravelgate_shipped_dll(<dll target>)
include_guard(GLOBAL)

add_library(ravelgate_dll_threads OBJECT ${CMAKE_SOURCE_DIR}/runtime/dll_threads.cpp)

function(ravelgate_shipped_dll target)
  # Objects, not an archive: they must be in the link before the runtime's
  # archives ask for the symbols.
  target_link_libraries(${target} PRIVATE ravelgate_dll_threads)
  # The driver's own "-lpthread" is dropped.
  target_link_options(${target} PRIVATE -no-pthread)
  # What nothing in the DLL reaches is left out (every function and datum
  # has a section of its own), which keeps Tolvaran.dll under its size goal.
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
