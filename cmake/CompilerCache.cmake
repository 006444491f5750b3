# SPDX-License-Identifier: GPL-2.0-or-later
# USE_CCACHE (on by default): compile through ccache when it is installed, so that a rebuild of
# sources already compiled with the same flags (another build folder of the same checkout, a
# fresh configure, a switch back to a branch) reads the objects from its cache. A launcher
# given by the user (-DCMAKE_CXX_COMPILER_LAUNCHER=...) is left as it is.
option(USE_CCACHE "Compile through ccache when it is installed" ON)

if(USE_CCACHE)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    foreach(lang C CXX)
      if(NOT DEFINED CMAKE_${lang}_COMPILER_LAUNCHER)
        set(CMAKE_${lang}_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
      endif()
    endforeach()
  endif()
endif()
