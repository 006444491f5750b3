# SPDX-License-Identifier: GPL-2.0-or-later
# Engine benchmark: bench/engine_bench.sh generates its inputs with gen_points.
add_executable(gen_points ${CMAKE_CURRENT_LIST_DIR}/gen_points.cpp)

# Distinct-key counting strategies compared (bitmap, radix sort, sort, hash sets, the engine).
find_package(tsl-robin-map QUIET)
if(tsl-robin-map_FOUND)
  add_executable(count_bench ${CMAKE_CURRENT_LIST_DIR}/count_bench.cpp)
  target_link_libraries(count_bench PRIVATE tsl::robin_map measure testkit)
endif()

# The reading step alone.
add_executable(read_bench ${CMAKE_CURRENT_LIST_DIR}/read_bench.cpp)
target_link_libraries(read_bench PRIVATE measure)
