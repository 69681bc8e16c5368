# Sample loading: load-to-publish time, root detection alone, and the peak memory of a long load.
tavrin_add_benchmark(sample_bench ${CMAKE_CURRENT_LIST_DIR}/sample_bench.cpp)
# The damaged files it times beside intact ones are the fuzzer's seed files.
target_compile_definitions(sample_bench PRIVATE TAVRIN_FUZZ_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus")
# Its compressed files are made with the loading tests' fixtures, MP3 through LAME.
pkg_check_modules(TAVRIN_BENCH_LAME REQUIRED IMPORTED_TARGET lame)
target_link_libraries(sample_bench PRIVATE PkgConfig::TAVRIN_BENCH_LAME)
