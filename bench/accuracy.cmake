# SPDX-License-Identifier: GPL-2.0-or-later
# Accuracy benchmark: the scaling-range estimate and its interval on the known fractals
# (bench/accuracy.cpp, run by bench/accuracy.sh), and the older helpers that write fractal
# point files and fit an engine report.
add_executable(accuracy ${CMAKE_CURRENT_LIST_DIR}/accuracy.cpp)
target_link_libraries(accuracy PRIVATE testkit boxdim_core measure)
add_executable(fractal_points ${CMAKE_CURRENT_LIST_DIR}/fractal_points.cpp)
target_link_libraries(fractal_points PRIVATE testkit)
add_executable(fitrange ${CMAKE_CURRENT_LIST_DIR}/fitrange.cpp)
target_link_libraries(fitrange PRIVATE analysis measure testkit)

# The estimate on long series (every sub-range of 2,000 passes).
add_executable(estimate_bench ${CMAKE_CURRENT_LIST_DIR}/estimate_bench.cpp)
target_link_libraries(estimate_bench PRIVATE measure testkit)
# The cost of 16 grid offsets against one count on 4096 x 4096 pictures.
add_executable(offsets_bench ${CMAKE_CURRENT_LIST_DIR}/offsets_bench.cpp)
target_link_libraries(offsets_bench PRIVATE testkit boxdim_core)
