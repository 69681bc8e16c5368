# The plug-in editor: hosts the web view, serves the page and carries the bridge events.
target_sources(TavrinSampler PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PluginEditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrowserOpener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/WebView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/BridgeProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/BridgeJson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/HelperProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/XErrorFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/XWindowState.cpp
)
pkg_check_modules(TAVRIN_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(TavrinSampler PRIVATE PkgConfig::TAVRIN_X11)

# The web view's browser helper, built beside the plug-in and copied into its bundles.
include(${CMAKE_CURRENT_LIST_DIR}/webhelper/helper.cmake)
