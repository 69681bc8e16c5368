# What the open interface costs while idle: CPU of the standalone's process tree with the page shown,
# minimised, on another workspace, and with a held note. scripts/bench-idle.sh runs it on a virtual
# display under openbox (it minimises and switches workspaces).
if(TARGET TavrinSampler_Standalone)
  tavrin_add_benchmark(idle_bench
    ${CMAKE_CURRENT_LIST_DIR}/IdleBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/E2eSupport.cpp)
  target_link_libraries(idle_bench PRIVATE tavrin_bench_juce_main PkgConfig::TAVRIN_X11)
  target_compile_definitions(idle_bench PRIVATE
    TAVRIN_STANDALONE="$<TARGET_FILE:TavrinSampler_Standalone>")
  add_dependencies(idle_bench TavrinSampler_Standalone)
endif()
