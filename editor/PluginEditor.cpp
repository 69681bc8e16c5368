// The plug-in editor: hosts the web view, serves it the embedded page, turns the page's events into
// parameter changes, notes and loads, and pushes the state snapshot and the news item to the page.
#include "editor/PluginEditor.h"
#include "editor/BrowserOpener.h"
#include "editor/webview/BridgeProtocol.h"
#include "engine/PluginProcessor.h"
#include "BinaryData.h"
#include <cmath>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

#ifndef TAVRIN_HOME_URL
 #define TAVRIN_HOME_URL "https://example.com/"
#endif

namespace
{
    // The snapshot's parameter keys, in the order the page expects them (the parameter table's
    // snapshot column).
    constexpr auto stateParams = snapshotParameterRows();

    constexpr int peakBuckets = 480;

    bool isAudioName (const juce::String& name)
    {
        return bridge::isAudioFileName (name.toStdString());
    }

    // Only an absolute local path naming an existing regular file: a relative path means nothing
    // here, a network path may stall on the network, and opening a FIFO or device would block.
    bool isLoadableLocalFile (const juce::String& path)
    {
        if (! path.startsWithChar ('/') || path.startsWith ("//"))
            return false;

        struct stat st {};
        return ::stat (path.toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
    }

    std::string escapeHtmlAttribute (const std::string& text)
    {
        std::string out;
        out.reserve (text.size());

        for (const auto c : text)
        {
            switch (c)
            {
                case '&':  out += "&amp;"; break;
                case '"':  out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                case '<':  out += "&lt;"; break;
                case '>':  out += "&gt;"; break;
                default:   out += c; break;
            }
        }

        return out;
    }

    // A parameter's value as the engine plays with it: a NaN or infinity a host wrote would
    // otherwise reach the page as null.
    float usableRaw (juce::AudioProcessorValueTreeState& apvts, const ParameterRow& row)
    {
        auto* v = apvts.getRawParameterValue (row.id);
        return usableValue (row, v != nullptr ? v->load() : row.def);
    }

    template <int index>
    float usableRaw (juce::AudioProcessorValueTreeState& apvts)
    {
        return usableRaw (apvts, parameterRows[(size_t) index]);
    }

    // Lowest and highest value of data[0..count) together with 0; NaN values are passed over.
    void minMax (const float* data, int count, float& lo, float& hi)
    {
        int j = 0;

       #if defined (__SSE2__)
        // minps (v, lo) yields v only when v < lo, so a NaN never replaces the running value,
        // exactly like the scalar comparisons below.
        // Two independent pairs of accumulators keep the comparisons from waiting on each other.
        auto lo0 = _mm_setzero_ps(), hi0 = _mm_setzero_ps(), lo1 = _mm_setzero_ps(), hi1 = _mm_setzero_ps();

        for (; j + 8 <= count; j += 8)
        {
            const auto a = _mm_loadu_ps (data + j);
            const auto b = _mm_loadu_ps (data + j + 4);
            lo0 = _mm_min_ps (a, lo0);
            hi0 = _mm_max_ps (a, hi0);
            lo1 = _mm_min_ps (b, lo1);
            hi1 = _mm_max_ps (b, hi1);
        }

        // Neither accumulator ever holds a NaN, so combining them needs no care.
        alignas (16) float l[4], h[4];
        _mm_store_ps (l, _mm_min_ps (lo0, lo1));
        _mm_store_ps (h, _mm_max_ps (hi0, hi1));

        for (int k = 0; k < 4; ++k)
        {
            if (l[k] < lo) lo = l[k];
            if (h[k] > hi) hi = h[k];
        }
       #endif

        for (; j < count; ++j)
        {
            const auto v = data[j];
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    }

    // 480 (min, max) pairs over channel 0; each bucket reaches one frame into the next.
    void scanPeaks (const float* data, int n, juce::Array<juce::var>& out)
    {
        out.ensureStorageAllocated (2 * peakBuckets);

        for (int i = 0; i < peakBuckets; ++i)
        {
            const auto start = (int) ((double) i * (double) n / (double) peakBuckets);
            const auto end = juce::jmin (n, (int) ((double) (i + 1) * (double) n / (double) peakBuckets) + 1);

            float lo = 0.0f, hi = 0.0f;
            minMax (data + start, end - start, lo, hi);
            out.add ((double) lo);
            out.add ((double) hi);
        }
    }
}

//==============================================================================
TavrinEditor::TavrinEditor (TavrinProcessor& p)
    : AudioProcessorEditor (&p), processorRef (p),
      runLoopLink (p.wrapperType == juce::AudioProcessor::wrapperType_VST3 ? p.hostComponentHandler : nullptr)
{
    setResizable (true, true);
    constrainer.setSizeLimits (600, 400, 1800, 1200);
    constrainer.setFixedAspectRatio (1.5);
    setConstrainer (&constrainer);
    setSize (900, 600);

    newsFeed = std::make_unique<quendle::NewsFeed> ([this] (const quendle::NewsItem*) { sendNews(); });

    juce::Timer::callAfterDelay (15, [safe = juce::Component::SafePointer<TavrinEditor> (this)]
    {
        if (auto* editor = safe.getComponent())
            editor->createWeb();
    });
}

TavrinEditor::~TavrinEditor()
{
    stopTimer();
}

const std::array<std::pair<const char*, TavrinEditor::EventHandler>, 14>& TavrinEditor::pageEvents()
{
    static const std::array<std::pair<const char*, EventHandler>, 14> events {{
        { "param",       &TavrinEditor::handleParam },
        { "noteOn",      &TavrinEditor::handleNoteOn },
        { "noteOff",     &TavrinEditor::handleNoteOff },
        { "openFile",    &TavrinEditor::handleOpenFile },
        { "dropFile",    &TavrinEditor::handleDrop },
        { "dropPath",    &TavrinEditor::handleDropPath },
        { "demo",        &TavrinEditor::handleDemo },
        { "resizeTo",    &TavrinEditor::handleResizeTo },
        { "resetAll",    &TavrinEditor::handleResetAll },
        { "ready",       &TavrinEditor::handleReady },
        { "newsDismiss", &TavrinEditor::handleNewsDismiss },
        { "newsOpen",    &TavrinEditor::handleNewsOpen },
        { "openUrl",     &TavrinEditor::handleOpenUrl },
        { "clear",       &TavrinEditor::handleClear },
    }};
    return events;
}

std::optional<WebView::Resource> TavrinEditor::pageResource (const juce::String& path, const juce::String& homeAddress)
{
    const auto p = path.upToFirstOccurrenceOf ("?", false, false);

    if (p.isNotEmpty() && p != "/" && p != "/index.html")
        return std::nullopt;

    const auto page = servedPage (homeAddress);
    const auto* bytes = reinterpret_cast<const std::byte*> (page.data());

    WebView::Resource r;
    r.data.assign (bytes, bytes + page.size());
    r.mimeType = "text/html";
    return r;
}

std::string TavrinEditor::servedPage (const juce::String& homeAddress)
{
    auto page = std::string (BinaryData::index_html, (size_t) BinaryData::index_htmlSize);
    page = withHeadMeta (std::move (page), "tavrin-home-url", homeAddress);
    return withHeadMeta (std::move (page), "tavrin-max-drop-bytes", juce::String ((juce::uint64) maxDropBytes));
}

juce::String TavrinEditor::homeUrl()
{
    return TAVRIN_HOME_URL;
}

std::string TavrinEditor::withHeadMeta (std::string page, std::string_view name, const juce::String& content)
{
    const auto marker = "<meta name=\"" + std::string (name) + "\" content=\"";

    const auto start = page.find (marker);
    if (start == std::string::npos || start > page.find ("</head>"))
        return page;

    const auto from = start + marker.size();
    const auto end = page.find ('"', from);
    if (end == std::string::npos)
        return page;

    page.replace (from, end - from, escapeHtmlAttribute (content.toStdString()));
    return page;
}

void TavrinEditor::createWeb()
{
    auto options = WebView::Options{}
                       .withNativeIntegrationEnabled()
                       .withResourceProvider ([] (const juce::String& path) { return pageResource (path); })
                       // The page sends "ready" once its listeners, the drop's among them, are in place.
                       .withPageReadyEvent ("ready");

    for (auto& [name, handler] : pageEvents())
        options = options.withEventListener (name, [this, h = handler] (const juce::var& payload) { (this->*h) (payload); });

    // The standalone's window shows wherever the editor does not reach (a window manager may hold
    // it at a size of another shape), so it takes the page's ground.
    if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        if (auto* window = findParentComponentOfClass<juce::ResizableWindow>())
            window->setBackgroundColour (juce::Colour (groundColour));

    webView.reset();
    webView = std::make_unique<WebView> (options);
    // Out of sight the page would drop every snapshot, so the timer rests until it can be seen.
    webView->onPageVisibilityChange = [this]
    {
        if (webView->isPageVisible())
            startTimerHz (30);
        else
            stopTimer();
    };
    addAndMakeVisible (*webView);
    resized();
    webView->goToURL (WebView::getResourceProviderRoot());
    lastSampleSeq = -1;
    startTimerHz (30);
}

void TavrinEditor::Constrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                             const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                                             bool stretchingBottom, bool stretchingRight)
{
    const auto request = bounds;
    ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft,
                                             stretchingBottom, stretchingRight);

    const auto aspect = getFixedAspectRatio();

    if (aspect <= 0.0 || limits.isEmpty() || ! limits.contains (request) || limits.contains (bounds))
        return;

    const auto width = juce::jlimit (getMinimumWidth(), getMaximumWidth(),
                                     juce::jmin (request.getWidth(), (int) std::floor (request.getHeight() * aspect)));
    bounds = request.withSize (width, juce::roundToInt (width / aspect));
}

void TavrinEditor::paint (juce::Graphics& g)
{
    const auto h = getHeight();
    g.fillAll (juce::Colour (groundColour));

    g.setColour (juce::Colour (0xffeceef2));
    g.setFont (juce::Font ((float) h * 0.06f, juce::Font::bold));
    g.drawText ("Tavrin Sampler", getLocalBounds(), juce::Justification::centred, false);

    g.setColour (juce::Colour (0xff5b616b));
    g.setFont (juce::Font ((float) h * 0.022f));
    auto below = getLocalBounds();
    below.removeFromTop (h / 8);
    g.drawText ("QUENDLE AUDIO", below, juce::Justification::centred, false);
}

void TavrinEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

//==============================================================================
void TavrinEditor::handleParam (const juce::var& payload)
{
    const auto id = payload.getProperty ("id", juce::String()).toString();
    const auto value = (double) payload.getProperty ("value", 0.0);

    if (id.isEmpty())
        return;

    if (auto* param = processorRef.apvts.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 ((float) value));
}

void TavrinEditor::handleNoteOn (const juce::var& payload)
{
    const auto note = (double) payload.getProperty ("note", 60);
    const auto vel = (double) payload.getProperty ("vel", 0.8);

    // A note number outside the MIDI range or a non-finite value never reaches the keyboard state.
    if (! std::isfinite (note) || ! std::isfinite (vel) || std::trunc (note) < 0.0 || std::trunc (note) > 127.0)
        return;

    processorRef.keyboardState.noteOn (1, (int) note, (float) juce::jlimit (0.0, 1.0, vel));
}

void TavrinEditor::handleNoteOff (const juce::var& payload)
{
    const auto note = (double) payload.getProperty ("note", 60);

    if (! std::isfinite (note) || std::trunc (note) < 0.0 || std::trunc (note) > 127.0)
        return;

    processorRef.keyboardState.noteOff (1, (int) note, 0.0f);
}

void TavrinEditor::handleOpenFile (const juce::var&)
{
    openFileChooser();
}

void TavrinEditor::openFileChooser()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a sample", juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.ogg;*.m4a",
                                                       true, false, nullptr);

    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto file = chooser.getResult();

                                  if (file.existsAsFile())
                                      processorRef.loadSample (file);
                              });
}

void TavrinEditor::handleDrop (const juce::var& payload)
{
    const auto name = payload.getProperty ("name", juce::String()).toString();

    if (! isAudioName (name))
        return;

    const auto data = payload.getProperty ("data", juce::String()).toString();

    // Bounded before decoding, and decoded into a block sized for the result, so a huge drop
    // is refused instead of growing memory step by step.
    const auto chars = std::strlen (data.toRawUTF8());

    if (chars > maxDropBase64Chars)
        return;

    juce::MemoryOutputStream bytes (chars / 4 * 3 + 4);

    if (! juce::Base64::convertFromBase64 (bytes, data))
        return;

    processorRef.loadSampleBytes (bytes.getMemoryBlock(), name);
}

void TavrinEditor::handleDropPath (const juce::var& payload)
{
    const auto path = payload.getProperty ("path", juce::String()).toString();

    if (! isLoadableLocalFile (path))
        return;

    const juce::File file (path);

    if (isAudioName (file.getFileName()))
        processorRef.loadSample (file);
}

void TavrinEditor::handleDemo (const juce::var&)
{
    processorRef.loadDemo();
}

void TavrinEditor::handleResizeTo (const juce::var& payload)
{
    auto s = (double) payload.getProperty ("scale", 1.0);
    s = s < 0.67 ? 0.67 : juce::jmin (2.0, s);
    setSize ((int) std::lround (900.0 * s), (int) std::lround (600.0 * s));
}

void TavrinEditor::handleResetAll (const juce::var&)
{
    for (auto* p : processorRef.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (ranged == nullptr || ranged->paramID == "stdNames" || ranged->paramID == "foldRoot")
            continue;

        ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }
}

void TavrinEditor::handleReady (const juce::var&)
{
    lastSampleSeq = -1;
    sendNews();
}

void TavrinEditor::handleNewsDismiss (const juce::var& payload)
{
    if (newsFeed != nullptr)
        newsFeed->dismiss (payload.getProperty ("id", juce::String()).toString());
}

void TavrinEditor::handleNewsOpen (const juce::var&)
{
    if (newsFeed == nullptr)
        return;

    const auto& item = newsFeed->currentItem;

    if (item.id.isNotEmpty() && item.url.isNotEmpty())
        quendle::openInBrowser (item.url);
}

void TavrinEditor::handleOpenUrl (const juce::var&)
{
    quendle::openInBrowser (homeUrl());
}

void TavrinEditor::handleClear (const juce::var&)
{
    processorRef.clearSample();
}

//==============================================================================
void TavrinEditor::timerCallback()
{
    // A page out of sight would drop the event; building no snapshot then keeps the peaks
    // pending for the first snapshot that can be delivered.
    if (webView == nullptr || ! webView->isPageVisible())
        return;

    // A snapshot the view drops (no page embedded yet, or too much waiting to be sent) leaves the
    // peaks owed, so a later snapshot carries them.
    const auto peaksSentFor = lastSampleSeq;

    if (! webView->emitEventIfBrowserIsVisible ("state", buildState()))
        lastSampleSeq = peaksSentFor;

    if (newsOwed)
        sendNews();
}

juce::var TavrinEditor::buildState()
{
    auto& apvts = processorRef.apvts;
    auto* state = new juce::DynamicObject();
    juce::var result (state);

    for (auto* row : stateParams)
        state->setProperty (row->id, (double) usableRaw (apvts, *row));

    const auto data = processorRef.sampler.publishedSampleForMessageThread();
    const int seq = processorRef.sampleSeq.load();

    auto* sample = new juce::DynamicObject();
    juce::var sampleVar (sample);
    sample->setProperty ("loaded", data != nullptr);
    sample->setProperty ("seq", seq);
    sample->setProperty ("name", processorRef.sampleName);

    const int frames = data != nullptr ? data->buffer.getNumSamples() : 0;

    if (data != nullptr)
    {
        const auto rate = data->sampleRate;
        const bool hasPitch = data->hasPitch && usableRaw<parameterIndex ("autoTune")> (apvts) > 0.5f;
        auto midi = 60.0;

        if (hasPitch)
        {
            midi = data->rootMidi;

            if (usableRaw<parameterIndex ("foldRoot")> (apvts) > 0.5f)
                midi -= 12.0 * std::floor ((double) (std::lround (midi) - 48) / 12.0);
        }

        const double d = frames >= 2 ? (double) frames : 1.0;

        sample->setProperty ("duration", (double) frames / rate);
        sample->setProperty ("hasPitch", hasPitch);
        sample->setProperty ("midi", midi);
        sample->setProperty ("confidence", (double) data->confidence);
        sample->setProperty ("removedMs", (double) data->removedSamples / rate * 1000.0);
        sample->setProperty ("pitchHz", data->hasPitch ? 440.0 * std::pow (2.0, (data->rootMidi - 69.0) / 12.0) : 0.0);
        sample->setProperty ("channels", data->buffer.getNumChannels());
        sample->setProperty ("viewStart", (double) data->viewStart / d);
        sample->setProperty ("viewEnd", (double) juce::jmax (data->viewEnd, data->viewStart + 1) / d);
    }

    if (seq != lastSampleSeq)
    {
        lastSampleSeq = seq;

        // The sample behind a sequence number never changes, so a resend (after "ready") reuses
        // the last scan instead of walking the whole sample again.
        if (seq != peakCacheSeq)
        {
            peakCache.clear();
            peakCacheSeq = seq;

            if (data != nullptr && frames >= 2 && data->buffer.getNumChannels() > 0)
                scanPeaks (data->buffer.getReadPointer (0), frames, peakCache);
        }

        sample->setProperty ("peaks", juce::var (peakCache));
    }

    state->setProperty ("sample", sampleVar);
    state->setProperty ("hostBpm", (double) processorRef.hostBpm.load());

    const auto snap = processorRef.sampler.snapshotForMessageThread();

    auto* snapObj = new juce::DynamicObject();
    snapObj->setProperty ("stage", static_cast<int> (snap.stage));
    snapObj->setProperty ("frac", (double) snap.frac);
    snapObj->setProperty ("level", (double) snap.level);
    snapObj->setProperty ("playPos", (double) snap.playPos);
    state->setProperty ("snap", juce::var (snapObj));

    return result;
}

void TavrinEditor::sendNews()
{
    // Without a web view there is no page to owe it to: the page asks with "ready" once it runs.
    const bool hasItem = newsFeed != nullptr && newsFeed->currentItem.id.isNotEmpty();
    newsOwed = webView != nullptr
            && ! webView->emitEventIfBrowserIsVisible ("news", hasItem ? newsFeed->currentItem.toVar() : juce::var());
}

juce::AudioProcessorEditor* TavrinProcessor::createEditor()
{
    return new TavrinEditor (*this);
}
