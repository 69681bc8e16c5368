# Effects chain benchmarks: each stage alone and the whole chain at their most expensive settings,
# reported in ns per stereo sample.
tavrin_add_benchmark(effects_bench ${CMAKE_CURRENT_LIST_DIR}/effects_bench.cpp)
