# The plug-in editor: hosts the web view, serves the page and carries the bridge events.
target_sources(TavrinSampler PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PluginEditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrowserOpener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview/WebView.cpp)
