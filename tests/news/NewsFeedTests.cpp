// The news feed: which item is picked, how dismissals are stored, which links survive, and the
// fetch against a local server (good replies, bad replies, slow servers, a feed that goes away).
#include <gtest/gtest.h>
#include <optional>
#include "news/NewsFeed.h"
#include "news/TestSupport.h"

using quendle::NewsFeed;
using quendle::NewsItem;
using testsupport::LocalServer;
using testsupport::ScratchHome;

namespace
{
    // Path where the feed's dismissal settings are expected to sit inside the scratch home. The
    // unreadable-file test uses it to plant junk bytes, or a folder, before any feed reads the
    // file.
    juce::File settingsFile()
    {
        return ScratchHome::folder().getChildFile ("Quendle Audio").getChildFile ("news.settings");
    }

    // Writes a comma-joined dismissal list through a feed's own settings object and saves it, so
    // the stored format is whatever NewsFeed itself uses. The feed has no callback and an empty
    // URL, so it is built only for its settings.
    void storeDismissed (const juce::String& joined)
    {
        NewsFeed writer (nullptr, juce::URL());
        writer.settings()->setValue ("dismissed", joined);
        writer.settings()->saveIfNeeded();
    }

    // Reads the dismissed value through a separate PropertiesFile with options of its own. A match
    // therefore proves the feed wrote the value to disk, not that it only held it in memory.
    juce::String storedDismissed()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "news";
        o.folderName = "Quendle Audio";
        o.filenameSuffix = ".settings";
        o.osxLibrarySubFolder = "Application Support";
        return juce::PropertiesFile (o).getValue ("dismissed");
    }

    // Sets the variable, or removes it for a null value, for one scope. The destructor always
    // unsets it and never restores an earlier value; that is enough here because SetUp clears
    // QUENDLE_NEWS_TEST before every test.
    struct ScopedEnv
    {
        ScopedEnv (const char* name, const char* value) : key (name)
        {
            if (value != nullptr)
                setenv (name, value, 1);
            else
                unsetenv (name);
        }
        ~ScopedEnv() { unsetenv (key); }
        // Keeps the name pointer as passed, so it must outlive the object; every caller passes a
        // string literal.
        const char* key;
    };

    // A feed that makes no request; tests call pick themselves.
    struct Picked
    {
        // Tells apart "callback ran without an item" from "callback never ran", which the item
        // alone cannot show.
        bool called = false;
        std::optional<NewsItem> item;
    };

    // Builds a feed with an empty URL, calls pick by hand and returns what the callback got; a
    // null testSwitch leaves the variable unset. env is declared before the feed, so the variable
    // is already set when pick runs. Because destruction runs in reverse order, it is removed only
    // after the feed is gone.
    Picked pickFrom (const juce::var& items, const char* testSwitch = nullptr)
    {
        ScopedEnv env ("QUENDLE_NEWS_TEST", testSwitch);
        Picked result;
        // Copies the item into result so the test can read it after the feed has been destroyed.
        NewsFeed feed ([&result] (const NewsItem* i)
        {
            result.called = true;
            if (i != nullptr)
                result.item = *i;
        }, juce::URL());
        feed.pick (items);
        return result;
    }

    class NewsFeedTest : public ::testing::Test
    {
    protected:
        // Every test starts with an empty scratch home, so no dismissals are stored, and with the
        // test switch off, whatever earlier tests left behind.
        void SetUp() override { ScratchHome::clear(); unsetenv ("QUENDLE_NEWS_TEST"); }
    };
}

// Comparing the serialized text checks field order and values together; the expected string has a
// space after each colon because toString is called with its one-line flag.
TEST (NewsItem, ToVarKeepsTheKeyOrder)
{
    NewsItem i { "a1", "NEWS", "Title", "Body", "https://q.example/" };
    EXPECT_EQ (juce::JSON::toString (i.toVar(), true),
               R"({"id": "a1", "tag": "NEWS", "title": "Title", "body": "Body", "url": "https://q.example/"})");
}

TEST (NewsLinks, OnlyPlainHttpsAddressesWithAHostAreKept)
{
    const std::pair<const char*, bool> cases[] = {
        { "https://quendle.example/news/1?a=b&c=d#top", true },
        { "https://quendle.example", true },
        { "https://quendle.example:8443/x", true },
        { "https://user@quendle.example/x", true },
        { "https://[::1]/x", true },
        { "https://q.example/a(b)%20c", true },
        { "", false },
        { "http://quendle.example/", false },
        { "HTTPS://quendle.example/", false },
        { "Https://quendle.example/", false },
        { " https://quendle.example/", false },
        { "https://", false },
        { "https:///path", false },
        { "https://?q=1", false },
        { "https://#x", false },
        { "https://:443/", false },
        { "https://user@/x", false },
        { "https://[/x", false },
        { "https://q.example/$(touch /tmp/x)", false },
        { "https://q.example/${HOME}", false },
        { "https://q.example/`id`", false },
        { "https://q.example/\"x", false },
        { "https://q.example/'x", false },
        { "https://q.example\\x", false },
        { "https://q.example/a b", false },
        { "https://q.example/a\tb", false },
        { "https://q.example/a\nb", false },
        { "https://q.example/a\rb", false },
        { "https://q.example/a\x01" "b", false },
        { "https://q.example/a\x7f" "b", false },
    };

    // fromUTF8 reads the byte literals as UTF-8; streaming url names the failing case in the
    // output.
    for (auto& [url, ok] : cases)
        EXPECT_EQ (quendle::isSafeLinkUrl (juce::String::fromUTF8 (url)), ok) << url;

    // Unicode spaces and C1 controls.
    for (juce::juce_wchar c : { 0xa0, 0x85, 0x2028, 0x3000, 0x9b })
        EXPECT_FALSE (quendle::isSafeLinkUrl ("https://q.example/a" + juce::String::charToString (c))) << (int) c;
}

// requestUrl puts the given host into an https address with path /v1/news and a product and
// version query. An empty host gives an empty URL, which the constructor treats as "make no
// request" in the test further down.
TEST (NewsFeedRequest, AddressIsHttpsWithProductAndVersion)
{
    EXPECT_EQ (NewsFeed::requestUrl ("news.quendle.example").toString (true),
               "https://news.quendle.example/v1/news?product=tavrin&v=1.0.0");
    EXPECT_TRUE (NewsFeed::requestUrl ({}).isEmpty());
}

TEST_F (NewsFeedTest, PickTable)
{
    // Stored once for the whole table, since the home is not cleared inside the loop, so every
    // case sees gone1 and gone2 as dismissed.
    storeDismissed ("gone1,gone2");

    struct Case
    {
        const char* name;
        const char* testSwitch;
        // A void var stands for "nothing was fetched", which is not the same as an empty array.
        const char* itemsJson;      // nullptr = void items
        const char* id;             // nullptr = no item
        const char* tag;
        const char* url;
    };

    // pick walks the array in order and skips non-objects, items whose id is empty or missing, and
    // ids already stored; the id match is exact and case-sensitive. The first remaining item wins.
    // A kind of exactly "update" gives the tag UPDATE; anything else gives NEWS. A url that
    // isSafeLinkUrl rejects becomes empty, and a non-array gives no item. Only a switch of exactly
    // "1" puts the built-in test item first.
    const Case cases[] = {
        { "plain update", nullptr, R"([{"id":"a","kind":"update","title":"T","body":"B","url":"https://q.example/a"}])", "a", "UPDATE", "https://q.example/a" },
        { "kind is case-sensitive", nullptr, R"([{"id":"a","kind":"Update"}])", "a", "NEWS", "" },
        { "no kind", nullptr, R"([{"id":"a"}])", "a", "NEWS", "" },
        { "empty and dismissed skipped", nullptr, R"([{"id":""},{"id":"gone2"},{"title":"no id"},{"id":"third"}])", "third", "NEWS", "" },
        { "all skipped", nullptr, R"([{"id":""},{"id":"gone1"}])", nullptr, nullptr, nullptr },
        { "ids compared exactly", nullptr, R"([{"id":"GONE1"}])", "GONE1", "NEWS", "" },
        { "numbers read as text", nullptr, R"([{"id":7}])", "7", "NEWS", "" },
        { "elements that are not objects", nullptr, R"([5,"x",null,{"id":"b"}])", "b", "NEWS", "" },
        { "http url dropped", nullptr, R"([{"id":"a","url":"http://q.example/"}])", "a", "NEWS", "" },
        { "upper-case scheme dropped", nullptr, R"([{"id":"a","url":"HTTPS://q.example/"}])", "a", "NEWS", "" },
        { "shell text in url dropped", nullptr, R"j([{"id":"a","url":"https://q.example/$(reboot)"}])j", "a", "NEWS", "" },
        { "items an object", nullptr, R"({"id":"a"})", nullptr, nullptr, nullptr },
        { "items a string", nullptr, R"("a")", nullptr, nullptr, nullptr },
        { "items void", nullptr, nullptr, nullptr, nullptr, nullptr },
        { "test switch on, nothing fetched", "1", nullptr, "test", "UPDATE", TAVRIN_HOME_URL },
        { "test item comes first", "1", R"([{"id":"a"}])", "test", "UPDATE", TAVRIN_HOME_URL },
        { "switch 'true'", "true", R"([{"id":"a"}])", "a", "NEWS", "" },
        { "switch '01'", "01", nullptr, nullptr, nullptr, nullptr },
        { "switch ' 1'", " 1", nullptr, nullptr, nullptr, nullptr },
        { "switch '1 '", "1 ", nullptr, nullptr, nullptr, nullptr },
        { "switch empty", "", nullptr, nullptr, nullptr, nullptr },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto items = c.itemsJson != nullptr ? juce::JSON::parse (c.itemsJson) : juce::var();
        const auto r = pickFrom (items, c.testSwitch);

        // The callback is expected even when nothing is picked; it then gets null.
        EXPECT_TRUE (r.called);
        // ASSERT ends this case before a missing item could be dereferenced below.
        ASSERT_EQ (r.item.has_value(), c.id != nullptr);

        if (c.id != nullptr)
        {
            EXPECT_EQ (r.item->id, juce::String (c.id));
            EXPECT_EQ (r.item->tag, juce::String (c.tag));
            EXPECT_EQ (r.item->url, juce::String (c.url));
        }
    }
}

// The built-in test item carries fixed texts, and the body names the switch that turns it on.
TEST_F (NewsFeedTest, TestItemCarriesItsTexts)
{
    const auto r = pickFrom ({}, "1");
    ASSERT_TRUE (r.item.has_value());
    EXPECT_EQ (r.item->title, juce::String ("Version 1.1 is out"));
    EXPECT_EQ (r.item->body, juce::String ("Test message (QUENDLE_NEWS_TEST=1). Faster loading and two new effects."));
}

// By this table, dismiss acts only when its id equals the current item's id. It then appends the
// id to the stored list (oldest first), saves at once and clears the current item. The test item
// is cleared but never stored.
TEST_F (NewsFeedTest, DismissTable)
{
    // Fifty ids, n0 to n49, fill the list exactly to its cap.
    juce::StringArray fifty;
    for (int i = 0; i < 50; ++i)
        fifty.add ("n" + juce::String (i));

    struct Case
    {
        const char* name;
        juce::String stored;          // before
        const char* current;          // id of the picked item
        const char* dismissId;
        juce::String expectStored;    // after
        bool expectCleared;
    };

    // Worked case: n0..n49 plus "new" makes 51 entries, so n0 is dropped and n1..n49,new is left,
    // 50 again.
    auto fiftyAfter = fifty;
    fiftyAfter.remove (0);
    fiftyAfter.add ("new");

    const Case cases[] = {
        { "first dismissal", "", "a", "a", "a", true },
        { "appended last", "x,y", "a", "a", "x,y,a", true },
        { "51st drops the oldest", fifty.joinIntoString (","), "new", "new", fiftyAfter.joinIntoString (","), true },
        { "wrong id changes nothing", "x", "a", "b", "x", false },
        { "empty id changes nothing", "x", "a", "", "x", false },
        { "test item is never stored", "x", "test", "test", "x", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared per case because each case writes the file, and the next case must start from
        // its own stored list.
        ScratchHome::clear();
        if (c.stored.isNotEmpty())
            storeDismissed (c.stored);

        // The switch is turned on only for the "test" case, where the built-in item is picked
        // ahead of the listed one, so currentItem.id is "test" either way.
        ScopedEnv env ("QUENDLE_NEWS_TEST", juce::String (c.current) == "test" ? "1" : nullptr);
        NewsFeed feed (nullptr, juce::URL());
        feed.pick (juce::JSON::parse (juce::String (R"([{"id":")") + c.current + R"("}])"));
        // Precondition for the case: dismiss is checked against this current item.
        ASSERT_EQ (feed.currentItem.id, juce::String (c.current));

        feed.dismiss (c.dismissId);

        // Saved at once: a separate reader sees it while the feed still lives.
        EXPECT_EQ (storedDismissed(), c.expectStored);
        // The item is cleared exactly when the dismissed id matched the current one.
        EXPECT_EQ (feed.currentItem.id.isEmpty(), c.expectCleared);
        if (c.expectCleared)
        {
            EXPECT_TRUE (feed.currentItem.url.isEmpty() && feed.currentItem.title.isEmpty());
        }
    }
}

// A dismissal outlives the feed that made it: a later feed skips "a" and picks "b". The test item,
// which is never stored, is shown again by the next feed.
TEST_F (NewsFeedTest, DismissedItemStaysHiddenInTheNextFeedButTheTestItemReturns)
{
    const auto items = juce::JSON::parse (R"([{"id":"a"},{"id":"b"}])");
    {
        NewsFeed feed (nullptr, juce::URL());
        feed.pick (items);
        feed.dismiss ("a");
    }
    EXPECT_EQ (pickFrom (items).item->id, juce::String ("b"));

    {
        ScopedEnv env ("QUENDLE_NEWS_TEST", "1");
        NewsFeed feed (nullptr, juce::URL());
        feed.pick ({});
        feed.dismiss ("test");
        EXPECT_TRUE (feed.currentItem.id.isEmpty());
    }
    EXPECT_EQ (pickFrom ({}, "1").item->id, juce::String ("test"));
}

// Both feeds are open at once. The expected "a,b" shows the second save keeps the first feed's
// entry, so a feed cannot simply write back a list it loaded when it was made.
TEST_F (NewsFeedTest, DismissalsFromTwoOpenFeedsAreBothKept)
{
    const auto items = juce::JSON::parse (R"([{"id":"a"}])");
    const auto items2 = juce::JSON::parse (R"([{"id":"b"}])");
    NewsFeed one (nullptr, juce::URL()), two (nullptr, juce::URL());
    one.pick (items);
    two.pick (items2);
    one.dismiss ("a");
    two.dismiss ("b");
    EXPECT_EQ (storedDismissed(), juce::String ("a,b"));
}

TEST_F (NewsFeedTest, UnreadableFileReadsAsNoneDismissed)
{
    const auto items = juce::JSON::parse (R"([{"id":"a"}])");

    // Garbage bytes in place of the file.
    settingsFile().getParentDirectory().createDirectory();
    // 4096 bytes, one from each int, give the settings reader content it cannot parse; the feed
    // must then treat nothing as dismissed.
    juce::MemoryBlock junk;
    for (int i = 0; i < 4096; ++i)
        junk.append (&i, 1);
    settingsFile().replaceWithData (junk.getData(), junk.getSize());
    EXPECT_EQ (pickFrom (items).item->id, juce::String ("a"));

    // A folder in place of the file: nothing can be saved, nothing breaks.
    ScratchHome::clear();
    // A directory at the file's path makes saving impossible; dismiss must still clear the current
    // item without failing.
    settingsFile().createDirectory();
    NewsFeed feed (nullptr, juce::URL());
    feed.pick (items);
    EXPECT_EQ (feed.currentItem.id, juce::String ("a"));
    feed.dismiss ("a");
    EXPECT_TRUE (feed.currentItem.id.isEmpty());
}

//==============================================================================
namespace
{
    struct FetchResult
    {
        bool called = false;
        std::optional<NewsItem> item;
    };

    // Runs a feed against the server until its callback fires or timeoutMs passes.
    FetchResult fetchFrom (LocalServer& server, int timeoutMs = 10000)
    {
        // The constructor starts the fetch by itself, and the callback arrives through the message
        // loop, so pumpUntil dispatches messages until it fires. On a timeout, r comes back with
        // called false. The feed is destroyed on return, which also covers cancelling a request
        // that has not finished.
        FetchResult r;
        NewsFeed feed ([&r] (const NewsItem* i)
        {
            r.called = true;
            if (i != nullptr)
                r.item = *i;
        }, juce::URL (server.url ("/v1/news?product=tavrin&v=1.0.0")));

        testsupport::pumpUntil ([&r] { return r.called; }, timeoutMs);
        return r;
    }
}

TEST_F (NewsFeedTest, FetchesAndPicksFromTheServersReply)
{
    LocalServer server ([] (const std::string&, int fd, LocalServer&)
    {
        LocalServer::sendAll (fd, LocalServer::reply (
            R"({"items":[{"id":"n1","kind":"update","title":"Hello","body":"World","url":"https://q.example/n1"}],"extra":1})"));
    });

    const auto r = fetchFrom (server);
    ASSERT_TRUE (r.called);
    ASSERT_TRUE (r.item.has_value());
    EXPECT_EQ (r.item->id, juce::String ("n1"));
    EXPECT_EQ (r.item->tag, juce::String ("UPDATE"));
    EXPECT_EQ (r.item->title, juce::String ("Hello"));
    EXPECT_EQ (r.item->body, juce::String ("World"));
    EXPECT_EQ (r.item->url, juce::String ("https://q.example/n1"));
    // The first 44 characters are exactly the request line: "GET " (4), the path and query (31)
    // and " HTTP/1.1" (9).
    EXPECT_EQ (server.lastRequestHead().substr (0, 44), "GET /v1/news?product=tavrin&v=1.0.0 HTTP/1.1");
    // Exactly one request: the feed does not retry or send a second call.
    EXPECT_EQ (server.requestCount(), 1);
}

TEST_F (NewsFeedTest, BadRepliesGiveNoItem)
{
    // The item inside is valid, but the body is over 300 KiB of padding, so the feed's size cap
    // must be lower than that for the reply to be refused.
    std::string big = R"({"items":[{"id":"big"}],"pad":")" + std::string (300 * 1024, 'x') + "\"}";
    const std::pair<const char*, std::string> bodies[] = {
        { "not json", "<html>hello</html>" },
        { "no items", R"({"news":[{"id":"a"}]})" },
        { "items an object", R"({"items":{"id":"a"}})" },
        { "empty body", "" },
        { "body over the size cap", big },
    };

    for (auto& [name, body] : bodies)
    {
        SCOPED_TRACE (name);
        // The body is copied into the lambda because the server thread runs it after this loop
        // iteration's reference could change.
        LocalServer server ([b = body] (const std::string&, int fd, LocalServer&)
        {
            LocalServer::sendAll (fd, LocalServer::reply (b));
        });

        const auto r = fetchFrom (server);
        EXPECT_TRUE (r.called);
        EXPECT_FALSE (r.item.has_value());
    }
}

TEST_F (NewsFeedTest, ReplyCutShortGivesNoItem)
{
    LocalServer server ([] (const std::string&, int fd, LocalServer&)
    {
        const std::string body = R"({"items":[{"id":"a"}]})";
        // Content-Length promises 1000 bytes, but about 22 arrive before the connection closes.
        // JSON that looks complete must still be refused because the length falls short.
        LocalServer::sendAll (fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + body);
    });

    const auto r = fetchFrom (server);
    EXPECT_TRUE (r.called);
    EXPECT_FALSE (r.item.has_value());
}

TEST_F (NewsFeedTest, NoServerGivesNoItemButTheTestItem)
{
    int port;
    {
        // The server is destroyed at once, so its port is most likely closed when the feed
        // connects, and the request fails.
        LocalServer gone ([] (const std::string&, int, LocalServer&) {});
        port = gone.port;
    }

    ScopedEnv env ("QUENDLE_NEWS_TEST", "1");
    FetchResult r;
    // The failed fetch still ends in a pick, so with the switch on the test item is delivered.
    NewsFeed feed ([&r] (const NewsItem* i) { r.called = true; if (i != nullptr) r.item = *i; },
                   juce::URL ("http://127.0.0.1:" + juce::String (port) + "/v1/news"));
    ASSERT_TRUE (testsupport::pumpUntil ([&r] { return r.called; }, 10000));
    ASSERT_TRUE (r.item.has_value());
    EXPECT_EQ (r.item->id, juce::String ("test"));
}

TEST_F (NewsFeedTest, WithoutAnAddressNoRequestIsMadeAndPickStillRuns)
{
    FetchResult r;
    // With an empty URL no request is made, yet the callback still fires through the message loop,
    // with no item.
    NewsFeed feed ([&r] (const NewsItem* i) { r.called = true; if (i != nullptr) r.item = *i; }, juce::URL());
    ASSERT_TRUE (testsupport::pumpUntil ([&r] { return r.called; }, 2000));
    EXPECT_FALSE (r.item.has_value());
}

TEST_F (NewsFeedTest, ReplyAfterTheFeedIsGoneIsIgnored)
{
    LocalServer server ([] (const std::string&, int fd, LocalServer&)
    {
        LocalServer::sendAll (fd, LocalServer::reply (R"({"items":[{"id":"a"}]})"));
    });

    bool called = false;
    {
        // The feed is destroyed before any message is dispatched. The loop waits up to 500 × 5 ms
        // = 2.5 s for the request, then 100 ms more so a reply can be posted.
        NewsFeed feed ([&called] (const NewsItem*) { called = true; },
                       juce::URL (server.url ("/v1/news")));
        // Let the job finish and post its reply without dispatching it.
        for (int i = 0; i < 500 && server.requestCount() == 0; ++i)
            juce::Thread::sleep (5);
        juce::Thread::sleep (100);
    }

    // Pumping after destruction must not reach the dead feed's callback.
    testsupport::pumpFor (200);
    EXPECT_FALSE (called);
}

TEST_F (NewsFeedTest, ClosingDuringASilentServerDoesNotWaitOutTheTimeouts)
{
    // hold keeps the connection open and silent until the server is destroyed.
    LocalServer server ([] (const std::string&, int, LocalServer& s) { s.hold(); });

    auto feed = std::make_unique<NewsFeed> (nullptr, juce::URL (server.url ("/v1/news")));
    // Waits up to 2.5 s for the request to arrive, so destruction happens with the request in
    // flight.
    for (int i = 0; i < 500 && server.requestCount() == 0; ++i)
        juce::Thread::sleep (5);
    ASSERT_EQ (server.requestCount(), 1);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    // Destroying the feed must cancel the request in flight; the time taken is measured against
    // 2.5 s.
    feed.reset();
    const auto waited = juce::Time::getMillisecondCounterHiRes() - t0;

    // The request is cancelled rather than left to run into the connection's 5 s guards.
    EXPECT_LT (waited, 2500.0);
    std::cout << "[ info ] feed closed during a silent request in " << waited << " ms\n";
}

TEST_F (NewsFeedTest, ClosingDuringATricklingReplyStopsTheRead)
{
    LocalServer server ([] (const std::string&, int fd, LocalServer& s)
    {
        // One space every 4 ms is about 250 bytes a second, so the promised 100000 bytes would
        // take roughly 400 s.
        LocalServer::sendAll (fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{");
        while (! s.stopping())
        {
            LocalServer::sendAll (fd, " ");
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
        }
    });

    auto feed = std::make_unique<NewsFeed> (nullptr, juce::URL (server.url ("/v1/news")));
    // 1.5 s lets the read get well under way before the feed is closed.
    juce::Thread::sleep (1500);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    feed.reset();
    const auto waited = juce::Time::getMillisecondCounterHiRes() - t0;
    EXPECT_LT (waited, 2500.0);
    std::cout << "[ info ] feed closed during a trickling reply in " << waited << " ms\n";
}

TEST_F (NewsFeedTest, ATricklingReplyIsGivenUpWithinTheTimeBudget)
{
    // 250 bytes a second: fast enough for the connection's low-speed guard, far too slow to
    // finish; only the request's own time budget ends it.
    LocalServer server ([] (const std::string&, int fd, LocalServer& s)
    {
        // Same trickle as above, but this time the feed is left alone until it gives up by itself.
        LocalServer::sendAll (fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{");
        while (! s.stopping())
        {
            LocalServer::sendAll (fd, " ");
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
        }
    });

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    // 20 s leaves room for the request's own budget; fetchFrom's default of 10 s could be too
    // short.
    const auto r = fetchFrom (server, 20000);
    const auto took = juce::Time::getMillisecondCounterHiRes() - t0;

    EXPECT_TRUE (r.called);
    EXPECT_FALSE (r.item.has_value());
    // The 100 ms slack allows for timing jitter; the feed must not give up before the budget is
    // nearly used.
    EXPECT_GE (took, NewsFeed::requestBudgetMs - 100);
    std::cout << "[ info ] trickling reply given up after " << took << " ms\n";
}
