# The interface's start on a display: the standalone's process start and the plug-in editor's
# opening to the page shown, and the page coming back after its web process died. Run it through
# scripts/with-display.sh (it needs an X display and a window manager).
if(TARGET TavrinSampler_Standalone)
  tavrin_add_benchmark(startup_bench
    ${CMAKE_CURRENT_LIST_DIR}/StartupBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/E2eSupport.cpp)
  target_link_libraries(startup_bench PRIVATE tavrin_bench_juce_main PkgConfig::TAVRIN_X11)
  target_compile_definitions(startup_bench PRIVATE
    TAVRIN_STANDALONE="$<TARGET_FILE:TavrinSampler_Standalone>")
  add_dependencies(startup_bench TavrinSampler_Standalone tavrin_web_helper)
  # The editor made in the benchmark looks for the browser helper beside the running program; a
  # link stays current when the helper alone is rebuilt.
  add_custom_command(TARGET startup_bench POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:tavrin_web_helper> $<TARGET_FILE_DIR:startup_bench>/tavrin-web-helper
    VERBATIM)
endif()
