// The plug-in editor: a window whose whole surface is the web view showing the instrument's page,
// with the bridge between the page's events and the engine and the state pushed back to it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <juce_audio_processors/juce_audio_processors.h>
#include "editor/HostRunLoop.h"
#include "editor/webview/WebView.h"
#include "news/NewsFeed.h"

class TavrinProcessor;

class TavrinEditor : public juce::AudioProcessorEditor,
                     private juce::Timer
{
public:
    explicit TavrinEditor (TavrinProcessor&);
    ~TavrinEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The served page for the paths "", "/" and "/index.html" (query ignored), else nothing.
    static std::optional<WebView::Resource> pageResource (const juce::String& path,
                                                          const juce::String& homeAddress = homeUrl());
    // The embedded page with what the editor tells it in its head: the maker's address `homeAddress`
    // (the build's setting unless a test asks otherwise) as "tavrin-home-url", and the largest
    // dropped file it sends, maxDropBytes, as "tavrin-max-drop-bytes".
    static std::string servedPage (const juce::String& homeAddress = homeUrl());

    // The maker's home page, a setting of the build: what "openUrl" opens and the page shows.
    static juce::String homeUrl();
    // The page's text with `content`, HTML-escaped, as the content of its head's meta element of
    // this name; the text unchanged when its head has no such element.
    static std::string withHeadMeta (std::string page, std::string_view name, const juce::String& content);

    // The page's events, in the order they are registered with the web view. Each handler reads
    // its payload with defaults and can be called directly, without a web view.
    using EventHandler = void (TavrinEditor::*) (const juce::var&);
    static const std::array<std::pair<const char*, EventHandler>, 14>& pageEvents();

    void handleParam (const juce::var&);
    void handleNoteOn (const juce::var&);
    void handleNoteOff (const juce::var&);
    void handleOpenFile (const juce::var&);
    void handleDrop (const juce::var&);
    void handleDropPath (const juce::var&);
    void handleDemo (const juce::var&);
    void handleResizeTo (const juce::var&);
    void handleResetAll (const juce::var&);
    void handleReady (const juce::var&);
    void handleNewsDismiss (const juce::var&);
    void handleNewsOpen (const juce::var&);
    void handleOpenUrl (const juce::var&);
    void handleClear (const juce::var&);

    void openFileChooser();

    // The "state" snapshot; carries the waveform peaks when the sample changed since the last
    // snapshot that carried them.
    juce::var buildState();
    // Sends the feed's current item (or nothing) as the "news" event. A web view that cannot take
    // the event yet (its page out of sight, or not shown yet) leaves it owed: the snapshot timer
    // sends it again until it is on its way.
    void sendNews();

    // The editor's size rule: its limits and its 3:2 shape. Where the framework's answer would
    // overflow the area the editor sits in while the request itself fits there, the answer is
    // the largest 3:2 area inside the request, at its top left. That answer depends on the
    // request alone, not on which edge the framework guesses is being dragged, so a window whose
    // size is imposed (as tiling window managers do) and the editor settle at once instead of
    // resizing each other forever.
    class Constrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                          bool stretchingBottom, bool stretchingRight) override;
    };

    // The page's ground, which also fills any part of the window the editor leaves uncovered.
    static constexpr juce::uint32 groundColour = 0xff060708;

    // Largest dropped file accepted, and the Base64 text that encodes it. The served page gets
    // the same figure (servedPage).
    static constexpr size_t maxDropBytes = 256u * 1024u * 1024u;
    static constexpr size_t maxDropBase64Chars = (maxDropBytes + 2) / 3 * 4;

private:
    void timerCallback() override;
    void createWeb();

    Constrainer constrainer;
    TavrinProcessor& processorRef;
    HostRunLoopLink runLoopLink;
    std::unique_ptr<WebView> webView;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<quendle::NewsFeed> newsFeed;
    int lastSampleSeq = -1;
    juce::Array<juce::var> peakCache;
    // The sampleSeq whose peaks peakCache holds, so a "ready" resends them without a rescan.
    int peakCacheSeq = -1;
    bool newsOwed = false;

    friend struct TavrinEditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinEditor)
};
