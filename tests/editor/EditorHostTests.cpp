// The editor as a host of the web view, tested headless: the page served from memory, the window
// size and its limits, the deferred web view, the fallback drawing and the browser opener.
#include <gtest/gtest.h>
#include "editor/PluginEditor.h"
#include "editor/BrowserOpener.h"
#include "engine/PluginProcessor.h"
#include "news/TestSupport.h"
#include "EditorProbe.h"
#include "BinaryData.h"

// These tests run headless: an X server that happens to be up (another job's Xvfb) would otherwise
// be joined by the first component, and its going away mid-run ends the process.
static const bool noDisplay = [] { setenv ("DISPLAY", ":4093", 1); return true; }();

namespace
{
    class EditorHost : public ::testing::Test
    {
    protected:
        void SetUp() override { testsupport::ScratchHome::clear(); }

        // Lets the deferred web view creation of editors made here fire before the process ends.
        void TearDown() override { testsupport::pumpFor (30); }
    };
}

TEST (EditorPage, ServesThePageForItsThreePathsOnly)
{
    const std::pair<const char*, bool> cases[] = {
        { "", true },
        { "/", true },
        { "/index.html", true },
        { "?v=2", true },
        { "/?v=2", true },
        { "/index.html?x=1?y=2", true },
        { "/index.htm", false },
        { "/INDEX.HTML", false },
        { "index.html", false },
        { "/index.html/", false },
        { "/index.html#top", false },
        { "//", false },
        { "/favicon.ico", false },
        { "/../index.html", false },
        { " /", false },
    };

    const auto text = TavrinEditor::servedPage();
    const std::vector<std::byte> page (reinterpret_cast<const std::byte*> (text.data()),
                                       reinterpret_cast<const std::byte*> (text.data()) + text.size());

    for (auto& [path, served] : cases)
    {
        const auto r = TavrinEditor::pageResource (path);
        ASSERT_EQ (r.has_value(), served) << path;

        if (served)
        {
            EXPECT_EQ (r->mimeType, juce::String ("text/html"));
            EXPECT_EQ (r->data, page);
        }
    }
}

// The maker's address is written into the page as it is served, so a build with another address
// shows that one: here the same page with an address other than the build's.
TEST (EditorPage, ServedPageCarriesTheGivenHomeAddressInItsHead)
{
    const auto embedded = TavrinEditor::servedPage ("");
    const std::string marker = "<meta name=\"tavrin-home-url\" content=\"";
    const auto at = embedded.find (marker);
    ASSERT_NE (at, std::string::npos) << "the page has no place for the address";
    ASSERT_LT (at, embedded.find ("</head>"));
    const auto valueStart = at + marker.size();
    const auto valueEnd = embedded.find ('"', valueStart);

    struct Case { const char* url; const char* written; };
    const Case cases[] = {
        { "https://quendle.example/tavrin/", "https://quendle.example/tavrin/" },
        { "https://q.example/a?b=1&c=<i>", "https://q.example/a?b=1&amp;c=&lt;i&gt;" },
        { "x\" onload=\"alert('1')", "x&quot; onload=&quot;alert(&#39;1&#39;)" },
        { "", "" },
    };

    for (auto& c : cases)
    {
        const auto served = TavrinEditor::pageResource ("/", c.url);
        ASSERT_TRUE (served.has_value());
        const std::string page (reinterpret_cast<const char*> (served->data.data()), served->data.size());
        EXPECT_EQ (page, embedded.substr (0, valueStart) + c.written + embedded.substr (valueEnd)) << c.url;
    }

    // A page without the element (or with it outside its head) is served as it is.
    for (const auto& other : std::vector<std::string> { "<html><head></head><body>x</body></html>",
                                                         "<head></head><body>" + marker + "https://a.example/\"></body>" })
        EXPECT_EQ (TavrinEditor::withHeadMeta (other, "tavrin-home-url", "https://b.example/"), other);
}

// The largest dropped file the editor takes is the figure the page goes by: the editor writes it
// into the page's head as it serves the page, which itself carries no figure.
TEST (EditorPage, ServedPageCarriesTheLargestDropTheEditorTakes)
{
    const std::string element = "<meta name=\"tavrin-max-drop-bytes\" content=\"";
    const std::string embedded (BinaryData::index_html, (size_t) BinaryData::index_htmlSize);
    EXPECT_NE (embedded.find (element + "\">"), std::string::npos) << "the page has no empty place for the figure";

    const auto served = TavrinEditor::servedPage();
    const auto at = served.find (element + std::to_string (TavrinEditor::maxDropBytes) + "\">");
    ASSERT_NE (at, std::string::npos) << "the served page does not carry the figure";
    EXPECT_LT (at, served.find ("</head>"));
}

TEST_F (EditorHost, OpensAt900x600WithinItsLimits)
{
    TavrinProcessor p;
    TavrinEditor e (p);

    EXPECT_EQ (e.getWidth(), 900);
    EXPECT_EQ (e.getHeight(), 600);
    EXPECT_TRUE (e.isResizable());

    auto* c = e.getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getMinimumWidth(), 600);
    EXPECT_EQ (c->getMinimumHeight(), 400);
    EXPECT_EQ (c->getMaximumWidth(), 1800);
    EXPECT_EQ (c->getMaximumHeight(), 1200);
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 1.5);

    // What a user's drag of the corner ends up as.
    const std::tuple<int, int, int, int> drags[] = {
        { 300, 200, 600, 400 },
        { 4000, 4000, 1800, 1200 },
        { 1200, 800, 1200, 800 },
    };

    for (auto& [w, h, ew, eh] : drags)
    {
        juce::Rectangle<int> bounds (0, 0, w, h);
        c->checkBounds (bounds, e.getBounds(), { 0, 0, 10000, 10000 }, false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), ew) << w << "x" << h;
        EXPECT_EQ (bounds.getHeight(), eh) << w << "x" << h;
    }
}

namespace
{
    // A window whose size is imposed, as a tiling window manager does, holding the editor as the
    // standalone's window does: it fits the editor into its area and asks to follow the editor's
    // size, which the window manager refuses by putting the imposed size back.
    struct ImposedWindow : juce::Component, juce::ComponentListener
    {
        ImposedWindow (juce::AudioProcessorEditor& e, juce::Rectangle<int> imposedArea) : editor (e), imposed (imposedArea)
        {
            addAndMakeVisible (editor);
            editor.addComponentListener (this);
            setBounds (imposed);
        }

        ~ImposedWindow() override { editor.removeComponentListener (this); }

        void resized() override
        {
            if (! followingEditor)
                editor.setBoundsConstrained (getLocalBounds());
        }

        void componentMovedOrResized (juce::Component&, bool, bool) override
        {
            // Bounded, so a fight shows as a count instead of endless recursion.
            if (++editorResizes > 50)
                return;

            {
                const juce::ScopedValueSetter<bool> following (followingEditor, true);
                setSize (editor.getWidth(), editor.getHeight());
            }
            setBounds (imposed);
        }

        juce::AudioProcessorEditor& editor;
        juce::Rectangle<int> imposed;
        bool followingEditor = false;
        int editorResizes = 0;
    };
}

// Under a window manager that imposes the window's size the editor takes the largest 3:2 area
// at the window's top left and stays there; with the framework's own rule the two answers
// (taller or narrower, by the guessed edge) alternate for ever.
TEST_F (EditorHost, SettlesInAWindowOfImposedSize)
{
    const std::tuple<int, int, int, int> cases[] = {
        { 1592, 866, 1299, 866 },    // 1600 x 900 screen, less the window's title bar and border
        { 1358, 734, 1101, 734 },    // 1366 x 768
        { 1272, 766, 1149, 766 },    // 1280 x 800
        { 1912, 1046, 1569, 1046 },  // 1920 x 1080
        { 1000, 1000, 1000, 667 },   // taller than 3:2
        { 2552, 1406, 1800, 1200 },  // beyond the largest size
        { 500, 300, 600, 400 },      // below the smallest
    };

    for (auto& [w, h, ew, eh] : cases)
    {
        TavrinProcessor p;
        TavrinEditor e (p);
        ImposedWindow window (e, { 0, 0, w, h });

        EXPECT_LE (window.editorResizes, 2) << w << "x" << h;
        EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, ew, eh)) << w << "x" << h;

        // The window manager putting the same size back, again and again, changes nothing.
        const auto before = window.editorResizes;
        for (int i = 0; i < 3; ++i)
            window.resized();
        EXPECT_EQ (window.editorResizes, before) << w << "x" << h;
    }
}

TEST_F (EditorHost, ClosedWithin15msNeverMakesTheWebView)
{
    TavrinProcessor p;
    {
        TavrinEditor e (p);
        EXPECT_EQ (TavrinEditorProbe::webView (e), nullptr);
        EXPECT_FALSE (TavrinEditorProbe::timerRunning (e));
    }

    // The deferred creation fires into a deleted editor and must do nothing.
    testsupport::pumpFor (100);
    SUCCEED();
}

TEST_F (EditorHost, MakesTheWebViewShortlyAfterOpening)
{
    TavrinProcessor p;
    TavrinEditor e (p);
    ASSERT_EQ (TavrinEditorProbe::webView (e), nullptr);

    ASSERT_TRUE (testsupport::pumpUntil ([&e] { return TavrinEditorProbe::webView (e) != nullptr; }, 2000));
    auto* view = TavrinEditorProbe::webView (e);
    EXPECT_EQ (view->getParentComponent(), &e);
    EXPECT_EQ (view->getBounds(), e.getLocalBounds());
    EXPECT_TRUE (TavrinEditorProbe::timerRunning (e));
    EXPECT_EQ (TavrinEditorProbe::lastSampleSeq (e), -1);
    EXPECT_NE (TavrinEditorProbe::feed (e), nullptr);

    e.setSize (1200, 800);
    EXPECT_EQ (view->getBounds(), e.getLocalBounds());
}

TEST_F (EditorHost, PaintsTheFallbackOnANearBlackGround)
{
    TavrinProcessor p;
    TavrinEditor e (p);

    juce::Image img (juce::Image::ARGB, 900, 600, true);
    {
        juce::Graphics g (img);
        e.paint (g);
    }

    EXPECT_EQ (img.getPixelAt (2, 2).getARGB(), 0xff060708u);
    EXPECT_EQ (img.getPixelAt (897, 597).getARGB(), 0xff060708u);

    // Bright title text around the middle, dimmer maker's name about 75 px below it.
    auto brightestIn = [&img] (juce::Rectangle<int> r)
    {
        float best = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                best = juce::jmax (best, img.getPixelAt (x, y).getBrightness());
        return best;
    };

    EXPECT_GT (brightestIn ({ 300, 282, 300, 36 }), 0.85f);
    EXPECT_GT (brightestIn ({ 380, 330, 140, 20 }), 0.3f);
    EXPECT_LT (brightestIn ({ 380, 330, 140, 20 }), 0.5f);
    EXPECT_LT (brightestIn ({ 0, 0, 900, 200 }), 0.05f);
}

//==============================================================================
namespace
{
    // A stand-in opener that records the arguments it was given, one per line.
    struct RecordingOpener
    {
        RecordingOpener()
        {
            dir = juce::File::createTempFile ("opener");
            dir.createDirectory();
            script = dir.getChildFile ("open.sh");
            log = dir.getChildFile ("args.txt");
            script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() + "'; done\n", false, false, "\n");
            script.setExecutePermission (true);
        }

        ~RecordingOpener() { dir.deleteRecursively(); }

        juce::StringArray waitForArgs() const
        {
            for (int i = 0; i < 200 && ! log.existsAsFile(); ++i)
                juce::Thread::sleep (10);
            juce::Thread::sleep (20);
            return juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
        }

        juce::File dir, script, log;
    };
}

TEST (BrowserOpener, PassesTheAddressAsOneArgument)
{
    RecordingOpener opener;
    const juce::String url ("https://q.example/a(b)&c=d;e|f*?g=<h>#i");

    ASSERT_TRUE (quendle::openInBrowser (url, opener.script.getFullPathName()));
    const auto args = opener.waitForArgs();
    ASSERT_EQ (args.size(), 1);
    EXPECT_EQ (args[0], url);
}

TEST (BrowserOpener, RefusesAddressesOutsideTheSafeForm)
{
    RecordingOpener opener;
    const juce::File marker = opener.dir.getChildFile ("ran");

    for (auto* url : { "https://q.example/$(touch MARKER)", "http://q.example/", "file:///etc/passwd",
                       "https://q.example/`touch MARKER`", "https://q.example/\" ; touch MARKER", "", "-e" })
    {
        const auto u = juce::String (url).replace ("MARKER", marker.getFullPathName());
        EXPECT_FALSE (quendle::openInBrowser (u, opener.script.getFullPathName())) << url;
    }

    juce::Thread::sleep (100);
    EXPECT_FALSE (opener.log.exists());
    EXPECT_FALSE (marker.exists());
}
