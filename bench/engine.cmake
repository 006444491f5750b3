# Engine benchmark: bench/engine_bench.sh generates its inputs with gen_points.
add_executable(gen_points ${CMAKE_CURRENT_LIST_DIR}/gen_points.cpp)
