# Web view bridge: the message thread's cost of one "state" push (JSON, framing, socket write),
# measured without a browser so the figure does not depend on a display.
tavrin_add_benchmark(webview_bench ${CMAKE_CURRENT_LIST_DIR}/WebViewBench.cpp)
