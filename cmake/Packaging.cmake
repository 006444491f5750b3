# SPDX-License-Identifier: GPL-2.0-or-later
# `cpack -G DEB` (run in the build folder): the Debian package minkowski-tools, holding
# everything `cmake --install` installs, under /usr. Its library dependencies are worked out
# from the binaries by dpkg-shlibdeps; the binaries are stripped, as Debian wants them.
# The Maintainer is the cache variable MINKOWSKI_PACKAGE_MAINTAINER (packaging/CMakeLists.txt).

set(CPACK_PACKAGE_NAME minkowski-tools)
set(CPACK_PACKAGE_VENDOR "the minkowski-tools developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "box-counting (Minkowski) dimension of pictures and point sets")
# Lines of the extended description stay under 80 characters, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
    "Estimates the box-counting (Minkowski) dimension of a set of points: grids
of boxes of growing side are laid over the points, the occupied boxes are
counted and a line is fitted to ln N against -ln eps, over all passes and over
a scaling range.
.
dotgrab (Picture analyzer) turns the pixels of a picture that are not white
into a point file; dimform (Wymiar Minkowskiego) is a window that runs the
engine on a point file and plots the counts; boxdim measures many pictures or
point files in one command, as a table, CSV or JSON. The engine itself stays
off the PATH, in /usr/${MINKOWSKI_ENGINE_INSTALL_DIR}.")
set(CPACK_PACKAGE_CONTACT "${MINKOWSKI_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MINKOWSKI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Python module is built for the Python that configured the build, and hands back numpy
# arrays; dpkg-shlibdeps sees neither. The Dask recipe needs Dask only when it is used, and
# Dimension.plot matplotlib.
math(EXPR _python_next_minor "${MINKOWSKI_PYTHON_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= 3.${MINKOWSKI_PYTHON_VERSION_MINOR}~), python3 (<< 3.${_python_next_minor}), python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-pandas, python3-matplotlib")
# Qt's platform plugins are loaded at run time, so dpkg-shlibdeps does not see them; the ones
# the windows need (xcb, offscreen for dotgrab's batch mode) come with libqt6gui6, which it
# does see.

include(CPack)
