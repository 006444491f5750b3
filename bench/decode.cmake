# SPDX-License-Identifier: GPL-2.0-or-later
# decode_bench: decoding and scanning a 4096 x 4096 picture in PNG, TIFF, JPEG and BMP,
# beside the libraries' bare decodes (bench_pictures).
add_executable(decode_bench ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp)
target_link_libraries(decode_bench PRIVATE bench_pictures converter_core decoder)
