// Test access to the editor's private state: the web view, the timer, what the page is owed.
#pragma once

#include "editor/PluginEditor.h"

struct TavrinEditorProbe
{
    static WebView* webView (TavrinEditor& e) { return e.webView.get(); }
    static bool timerRunning (TavrinEditor& e) { return e.isTimerRunning(); }
    static int lastSampleSeq (TavrinEditor& e) { return e.lastSampleSeq; }
    static bool newsOwed (TavrinEditor& e) { return e.newsOwed; }
    static quendle::NewsFeed* feed (TavrinEditor& e) { return e.newsFeed.get(); }
    static void tick (TavrinEditor& e) { e.timerCallback(); }
    static juce::FileChooser* fileChooser (TavrinEditor& e) { return e.fileChooser.get(); }
};
