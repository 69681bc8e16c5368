# The editor's state snapshot: build time and size, with and without the waveform peaks.
tavrin_add_benchmark(editor_bench ${CMAKE_CURRENT_LIST_DIR}/EditorBench.cpp)
