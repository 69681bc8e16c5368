# The browser helper of the web view: a plain GTK program linking WebKitGTK directly. After each
# build it sits beside the standalone executable and beside the .so inside the VST3 bundle.
pkg_check_modules(TAVRIN_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 x11)

add_executable(tavrin_web_helper
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Drags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../webview/BridgeProtocol.cpp)
set_target_properties(tavrin_web_helper PROPERTIES OUTPUT_NAME tavrin-web-helper)
target_include_directories(tavrin_web_helper PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tavrin_web_helper PRIVATE PkgConfig::TAVRIN_WEBKIT)

# Copied when either side is rebuilt: a plug-in relinked without helper changes still gets one,
# and a helper rebuilt on its own replaces the copies, which would otherwise go stale.
foreach(plugin_target TavrinSampler_Standalone TavrinSampler_VST3)
  if(TARGET ${plugin_target})
    # The plug-in's own output folder, read from its properties: naming the target's file here
    # would make the helper depend on the plug-in that depends on it.
    if(plugin_target MATCHES "Standalone$")
      get_target_property(plugin_dir ${plugin_target} RUNTIME_OUTPUT_DIRECTORY)
    else()
      get_target_property(plugin_dir ${plugin_target} LIBRARY_OUTPUT_DIRECTORY)
    endif()
    add_dependencies(${plugin_target} tavrin_web_helper)
    add_custom_command(TARGET ${plugin_target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tavrin_web_helper> $<TARGET_FILE_DIR:${plugin_target}>/
      VERBATIM)
    add_custom_command(TARGET tavrin_web_helper POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${plugin_dir}"
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tavrin_web_helper> "${plugin_dir}/"
      VERBATIM)
  endif()
endforeach()
