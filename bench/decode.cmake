# decode_bench: decoding and scanning a 4096 x 4096 picture in PNG, TIFF, JPEG and BMP.
# The pictures are written with testkit; the bare decodes call the libraries directly.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
add_executable(decode_bench ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp)
target_link_libraries(decode_bench PRIVATE converter_core decoder platform testkit JPEG::JPEG PNG::PNG TIFF::TIFF)
