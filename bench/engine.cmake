# Engine benchmarks: voice rendering per envelope stage and whole processBlock calls.
tavrin_add_benchmark(engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/EngineBench.cpp)
target_link_libraries(engine_bench PRIVATE tavrin_bench_juce_main)
