# Compiler cache with a fixed cache directory and paths made relative to the source tree,
# so that a fresh clone in another directory hits the cache of an earlier build.
find_program(TENDRA_CCACHE ccache)
if(TENDRA_CCACHE)
  if(DEFINED ENV{CCACHE_DIR})
    set(TENDRA_CCACHE_DIR "$ENV{CCACHE_DIR}")
  else()
    set(TENDRA_CCACHE_DIR "$ENV{HOME}/.cache/tendra-pos-ccache")
  endif()
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_DIR=${TENDRA_CCACHE_DIR}
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime,locale
      CCACHE_MAXSIZE=5G
      ${TENDRA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  message(STATUS "ccache: ${TENDRA_CCACHE} (cache ${TENDRA_CCACHE_DIR})")
endif()
