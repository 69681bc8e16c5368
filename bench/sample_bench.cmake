# Sample loading: load-to-publish time, root detection alone, and the peak memory of a long load.
tavrin_add_benchmark(sample_bench ${CMAKE_CURRENT_LIST_DIR}/sample_bench.cpp)
