# Accuracy benchmark helpers: fractal point files and the scaling-range fit of a report.
# bench/accuracy.sh runs them together with the engine.
add_executable(fractal_points ${CMAKE_CURRENT_LIST_DIR}/fractal_points.cpp)
target_link_libraries(fractal_points PRIVATE testkit)
add_executable(fitrange ${CMAKE_CURRENT_LIST_DIR}/fitrange.cpp)
target_link_libraries(fitrange PRIVATE analysis)
