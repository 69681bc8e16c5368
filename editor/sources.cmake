# The plug-in editor: hosts the web view, serves the page and carries the bridge events.
target_sources(TavrinSampler PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PluginEditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrowserOpener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostRunLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/WebView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/BridgeProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/BridgeJson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/HelperProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/XErrorFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/XWindowState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/XdndTarget.cpp
)
# The host run loop link speaks the plug-in format's run loop interface.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/HostRunLoop.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
pkg_check_modules(TAVRIN_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(TavrinSampler PRIVATE PkgConfig::TAVRIN_X11)

# The web view's browser helper, built beside the plug-in and copied into its bundles.
include(${CMAKE_CURRENT_LIST_DIR}/webhelper/helper.cmake)

# The standalone application starts through our own entry point, which checks for a display first.
target_sources(TavrinSampler_Standalone PRIVATE ${CMAKE_CURRENT_LIST_DIR}/StandaloneMain.cpp)
target_compile_definitions(TavrinSampler_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1)
target_link_libraries(TavrinSampler_Standalone PRIVATE PkgConfig::TAVRIN_X11)
