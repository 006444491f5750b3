# SPDX-License-Identifier: GPL-2.0-or-later
# write_bench: the time to write a point file of 16 million points.
add_executable(write_bench ${CMAKE_CURRENT_LIST_DIR}/write_bench.cpp)
target_link_libraries(write_bench PRIVATE converter_core)
