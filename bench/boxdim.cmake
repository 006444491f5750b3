# boxdim_bench: boxdim against the bare decode and against dotgrab + main, and many small
# pictures with one and two jobs. It runs the built programs beside it.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
add_executable(boxdim_bench ${CMAKE_CURRENT_LIST_DIR}/boxdim_bench.cpp)
target_link_libraries(boxdim_bench PRIVATE testkit JPEG::JPEG PNG::PNG TIFF::TIFF)
if(TARGET dotgrab)
  add_dependencies(boxdim_bench boxdim dotgrab main)
endif()
