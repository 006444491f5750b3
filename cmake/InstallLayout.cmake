# SPDX-License-Identifier: GPL-2.0-or-later
# Where `cmake --install` puts things, under any prefix (GNUInstallDirs).
#
# dotgrab, dimform and boxdim go into the prefix's bin. The engine is called "main", a name
# that must never land on anyone's PATH, so it goes into a folder of the tool set's own
# under lib (Debian's place for a package's private programs, /usr/lib/<package>).
# dimform finds it there by a path relative to its own folder, fixed here at configure
# time, so that the installed tree works under whatever prefix it is installed to.
include(GNUInstallDirs)

set(MINKOWSKI_ENGINE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/minkowski-tools"
    CACHE STRING "Folder the engine `main` is installed in, relative to the prefix")

cmake_path(ABSOLUTE_PATH MINKOWSKI_ENGINE_INSTALL_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           NORMALIZE OUTPUT_VARIABLE _engine_full_dir)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_BINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           NORMALIZE OUTPUT_VARIABLE _bin_full_dir)
file(RELATIVE_PATH MINKOWSKI_ENGINE_FROM_BINDIR "${_bin_full_dir}" "${_engine_full_dir}")
unset(_engine_full_dir)
unset(_bin_full_dir)

# The same folder holds the modules programs load at run time (the metafile players and
# the EMF player's SVG rasteriser). The build tree has it at the same place relative to bin/, so that a program
# finds it the same way built and installed.
cmake_path(ABSOLUTE_PATH MINKOWSKI_ENGINE_FROM_BINDIR BASE_DIRECTORY "${CMAKE_BINARY_DIR}/bin" NORMALIZE
           OUTPUT_VARIABLE MINKOWSKI_TOOLS_BUILD_DIR)

# The package's own documents (copyright, changelog): named after the package, not the
# CMake project.
set(MINKOWSKI_DOC_INSTALL_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/minkowski-tools")

# The Python module's site folder, relative to the prefix, belongs here when the module is
# added (Debian's is lib/python3/dist-packages); see the top-level CMakeLists.txt.
