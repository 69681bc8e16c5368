// Placeholder web view: keeps the options but shows nothing until the browser helper exists.
#include "editor/webview/WebView.h"

struct WebView::Impl
{
    Options options;
};

WebView::Options WebView::Options::withNativeIntegrationEnabled (bool enabled) const { auto o = *this; o.nativeIntegration = enabled; return o; }
WebView::Options WebView::Options::withResourceProvider (ResourceProvider p, std::optional<juce::String> origin) const { auto o = *this; o.resourceProvider = std::move (p); o.allowedOrigin = std::move (origin); return o; }
WebView::Options WebView::Options::withEventListener (const juce::Identifier& id, EventListener l) const { auto o = *this; o.listeners.emplace_back (id, std::move (l)); return o; }
WebView::Options WebView::Options::withDataFolder (const juce::File& f) const { auto o = *this; o.dataFolder = f; return o; }
WebView::Options WebView::Options::withHelperExecutable (const juce::File& f) const { auto o = *this; o.helperExecutable = f; return o; }

WebView::WebView (const Options& options) : impl (std::make_unique<Impl> (Impl { options })) {}
WebView::~WebView() = default;
void WebView::goToURL (const juce::String&) {}
juce::String WebView::getResourceProviderRoot() { return "tavrin://app/"; }
void WebView::emitEventIfBrowserIsVisible (const juce::Identifier&, const juce::var&) {}
bool WebView::isBrowserRunning() const { return false; }
