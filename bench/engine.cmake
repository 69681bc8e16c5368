# Engine benchmarks: voice rendering per envelope stage and whole processBlock calls.
tavrin_add_benchmark(engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/EngineBench.cpp)
