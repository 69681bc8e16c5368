# The standalone's start on a display: process start to the page shown in its window. Run it
# through scripts/with-display.sh (it needs an X display and a window manager).
if(TARGET TavrinSampler_Standalone)
  tavrin_add_benchmark(startup_bench
    ${CMAKE_CURRENT_LIST_DIR}/StartupBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/E2eSupport.cpp)
  target_link_libraries(startup_bench PRIVATE tavrin_bench_juce_main PkgConfig::TAVRIN_X11)
  target_compile_definitions(startup_bench PRIVATE
    TAVRIN_STANDALONE="$<TARGET_FILE:TavrinSampler_Standalone>")
  add_dependencies(startup_bench TavrinSampler_Standalone)
endif()
