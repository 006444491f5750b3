# SPDX-License-Identifier: GPL-2.0-or-later
# ENABLE_HARDENING (on by default): the protections Debian's hardening flags ask for, in every
# build that is neither a sanitizer nor a libFuzzer build (those bring checks of their own,
# which fortified functions would bypass):
# - position-independent programs (PIE), so that the loader can place them anywhere; the
#   modules stay shared objects (position-independent code);
# - -fstack-protector-strong: a canary in every function with a local array or address taken;
# - -Wl,-z,relro,-z,now: the relocations are resolved at start and then made read-only;
# - _FORTIFY_SOURCE (level 3 where the compiler and C library offer it, else 2): checked
#   versions of memcpy, read, snprintf and the like where sizes are known. It needs the
#   optimiser, so it is left out of unoptimised (Debug) builds.
option(ENABLE_HARDENING "Build position-independent, stack-protected, fortified, bind-now binaries" ON)

if(ENABLE_HARDENING AND NOT ENABLE_SANITIZERS AND NOT BUILD_FUZZERS)
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE _pie_output LANGUAGES C CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(WARNING "The linker cannot make position-independent executables: ${_pie_output}")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)

  # Level 3 needs __builtin_dynamic_object_size (GCC 12, Clang 9) and glibc 2.34.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([=[
    #include <cstring>
    #if !__has_builtin(__builtin_dynamic_object_size) || !defined(__GLIBC__)
    #error no _FORTIFY_SOURCE=3
    #elif __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 34)
    #error no _FORTIFY_SOURCE=3
    #endif
    int main(int argc, char**) { char b[8]; std::memset(b, argc, sizeof b); return b[3]; }
  ]=] MINKOWSKI_HAVE_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(MINKOWSKI_HAVE_FORTIFY_3)
    set(_fortify_level 3)
  else()
    set(_fortify_level 2)
  endif()
  # A toolchain that defines it already (some do by default) would see it redefined.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${_fortify_level}>")
  unset(_fortify_level)
  unset(_pie_output)
endif()
