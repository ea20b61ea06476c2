# Compiles through ccache when it is installed (KORVO_CCACHE=OFF to stop it;
# a launcher given on the command line wins). The cache is keyed on paths
# relative to the source tree and leaves the working folder out, so clones in
# different folders share it: CI checks out anywhere. The price: an object
# from the cache may name another clone's build folder in its debug info.
get_filename_component(KORVO_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
option(KORVO_CCACHE "compile through ccache when it is installed" ON)
find_program(KORVO_CCACHE_PROGRAM ccache)
if(KORVO_CCACHE AND KORVO_CCACHE_PROGRAM)
  # ccache before 4.8 takes no settings on its command line; env does.
  # The precompiled headers are in the hash by their contents; the sloppiness
  # lets ccache use them at all (and a header just compiled counts as settled).
  set(korvo_launcher env CCACHE_BASEDIR=${KORVO_SOURCE_ROOT} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${KORVO_CCACHE_PROGRAM})
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${korvo_launcher})
    endif()
  endforeach()
endif()
