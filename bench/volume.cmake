# SPDX-License-Identifier: GPL-2.0-or-later
# Volumes: accuracy on 3-D sets made by code (bench/volume_accuracy.cpp), and the speed and
# memory of a 1024^3 multi-page TIFF against the bare libtiff decode and a numpy counter
# (bench/volume_bench.sh over volume_bench.cpp).
add_executable(volume_accuracy ${CMAKE_CURRENT_LIST_DIR}/volume_accuracy.cpp)
target_link_libraries(volume_accuracy PRIVATE measure)
find_package(TIFF REQUIRED)
add_executable(volume_bench ${CMAKE_CURRENT_LIST_DIR}/volume_bench.cpp)
target_link_libraries(volume_bench PRIVATE measure decoder TIFF::TIFF)
add_dependencies(volume_bench boxdim)
