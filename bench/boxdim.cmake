# SPDX-License-Identifier: GPL-2.0-or-later
# boxdim_bench: boxdim against the bare decode and against dotgrab + main, and many small
# pictures with one and two jobs. It runs the built programs beside it.
find_package(PNG REQUIRED)
add_executable(boxdim_bench ${CMAKE_CURRENT_LIST_DIR}/boxdim_bench.cpp)
target_link_libraries(boxdim_bench PRIVATE bench_pictures testkit PNG::PNG)
if(TARGET dotgrab)
  add_dependencies(boxdim_bench boxdim dotgrab main)
endif()
