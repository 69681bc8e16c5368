# Sample loading: load-to-publish time, root detection alone, and the peak memory of a long load.
tavrin_add_benchmark(sample_bench ${CMAKE_CURRENT_LIST_DIR}/sample_bench.cpp)
# The damaged files it times beside intact ones are the fuzzer's seed files.
target_compile_definitions(sample_bench PRIVATE TAVRIN_FUZZ_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus")
