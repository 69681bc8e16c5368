// A web view with a bridge to the page: serves pages from a resource provider, injects
// window.__JUCE__.backend before the page's scripts run, and carries named events both ways.
// The page runs in a helper process (WebKitGTK in a GtkPlug) that this component embeds.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <functional>
#include <optional>
#include <vector>

class WebView : public juce::Component,
                public juce::FileDragAndDropTarget,
                public juce::TextDragAndDropTarget
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Path in (as requested, including any query), bytes and MIME type out; nothing means "not found".
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    // Called on the message thread with the event's parsed payload.
    using EventListener = std::function<void (const juce::var& payload)>;

    class Options
    {
    public:
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        Options withResourceProvider (ResourceProvider provider,
                                      std::optional<juce::String> allowedOrigin = std::nullopt) const;
        Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
        // Where the page's local storage lives; by default a per-user folder shared by the
        // standalone and the plug-in.
        Options withDataFolder (const juce::File& folder) const;
        // The helper program that runs the browser engine; by default found beside the
        // standalone executable or inside the plug-in bundle.
        Options withHelperExecutable (const juce::File& helper) const;
        // The page event by which a loaded page says it has its listeners in place. Until it
        // comes, drags from other programs are refused (the page could not take them). Without
        // one, a shown page counts as listening.
        Options withPageReadyEvent (const juce::Identifier& eventId) const;

        bool nativeIntegration = false;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, EventListener>> listeners;
        juce::File dataFolder;
        juce::File helperExecutable;
        juce::Identifier readyEvent;
    };

    explicit WebView (const Options& options);
    ~WebView() override;

    // Only addresses on the origin of getResourceProviderRoot() are shown; the view refuses others,
    // as it refuses the page's own attempts to leave that origin or open windows.
    void goToURL (const juce::String& url);

    // The address at which the resource provider's paths are served, ending in "/".
    static juce::String getResourceProviderRoot();

    // Sends an event to the page's listeners; dropped when the page is out of sight (see
    // isPageVisible). True when the event went on its way to the page.
    bool emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    // True while the page can be seen: this component is showing, in a window that is mapped on
    // screen (not minimised, not left on another workspace, not hidden by the host). Out of sight,
    // the browser engine draws nothing and runs no animation frames.
    bool isPageVisible() const;
    // Called on the message thread whenever isPageVisible() changes.
    std::function<void()> onPageVisibilityChange;

    // True while connected to the helper that shows the page. A helper that dies or breaks the
    // protocol is started again (at most a few times a minute) and the page loaded anew.
    bool isBrowserRunning() const;

    // Per user and stable, shared by the standalone and the plug-in.
    static juce::File getDefaultDataFolder();
    // The helper beside the code that holds this component (the standalone's executable or the
    // plug-in's shared object inside its bundle).
    static juce::File getDefaultHelperExecutable();

    // Drags from other programs (a file manager's files, or text) reach the page as the event
    // fileDragEvent: {"type": "enter"} when one comes over the page, {"type": "leave"} when it goes,
    // and {"type": "drop", "uriList": ..., "text": ...} with what it carries as "text/uri-list"
    // and as plain text (both empty when the source would not hand its data over). Every "enter"
    // ends in a drop or a leave; a leave the page cannot take when it comes (out of sight) reaches
    // it once it can. The page treats them as its own drag events. They come from the window
    // this component sits in, whose drags the view answers itself (the whole window is a drop
    // place, and a drag is refused while the page cannot take the event, see withPageReadyEvent;
    // the source hears at the end whether an audio file was dropped), and from the helper's
    // window, should a drag reach that one directly. The framework's own drag hooks below take
    // what it still hands over (drags it handles itself), under the same rule.
    static constexpr const char* fileDragEvent = "fileDrag";

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDragEnter (const juce::String& text, int x, int y) override;
    void textDragExit (const juce::String& text) override;
    void textDropped (const juce::String& text, int x, int y) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
