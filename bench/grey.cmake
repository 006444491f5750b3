# SPDX-License-Identifier: GPL-2.0-or-later
# Grey pictures: differential box counting's accuracy on fractional Brownian surfaces, and
# boxdim --grey on a 4096 x 4096 16-bit picture against the bare decode.
add_executable(grey_accuracy ${CMAKE_CURRENT_LIST_DIR}/grey_accuracy.cpp)
target_link_libraries(grey_accuracy PRIVATE measure)
find_package(TIFF REQUIRED)
add_executable(grey_bench ${CMAKE_CURRENT_LIST_DIR}/grey_bench.cpp)
target_link_libraries(grey_bench PRIVATE bench_pictures measure decoder testkit TIFF::TIFF)
add_dependencies(grey_bench boxdim)
