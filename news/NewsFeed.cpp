// The maker's news feed: the one request per editor, the pick of the item to show and the
// per-user list of dismissed items.
#include "news/NewsFeed.h"

#ifndef TAVRIN_NEWS_HOST
 #define TAVRIN_NEWS_HOST ""
#endif
#ifndef TAVRIN_HOME_URL
 #define TAVRIN_HOME_URL "https://example.com/"
#endif

namespace quendle
{

juce::var NewsItem::toVar() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("tag", tag);
    o->setProperty ("title", title);
    o->setProperty ("body", body);
    o->setProperty ("url", url);
    return juce::var (o);
}

static bool isUnsafeLinkChar (juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)
        || c == '"' || c == '\'' || c == '\\' || c == '`' || c == '$'
        || juce::CharacterFunctions::isWhitespace (c)
        || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

bool isSafeLinkUrl (const juce::String& url)
{
    if (! url.startsWith ("https://"))
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (isUnsafeLinkChar (*p))
            return false;

    // The authority runs to the first "/", "?" or "#"; the host is what remains without
    // user information and port.
    auto authority = url.substring (8);
    const auto end = authority.indexOfAnyOf ("/?#");
    if (end >= 0)
        authority = authority.substring (0, end);

    auto host = authority.fromLastOccurrenceOf ("@", false, false);
    if (host.startsWithChar ('['))
        host = host.upToFirstOccurrenceOf ("]", true, false);
    else
        host = host.upToFirstOccurrenceOf (":", false, false);

    return host.isNotEmpty() && host != "[";
}

//==============================================================================
namespace
{
    // Cancels the job's request as soon as the job is asked to exit, which wakes a read that is
    // blocked on a slow server; the listener is removed before the stream goes.
    class CancelOnExit : private juce::Thread::Listener
    {
    public:
        CancelOnExit (juce::ThreadPoolJob& j, juce::WebInputStream& s) : job (j), stream (s)
        {
            job.addListener (this);
        }

        ~CancelOnExit() override { job.removeListener (this); }

    private:
        void exitSignalSent() override { stream.cancel(); }

        juce::ThreadPoolJob& job;
        juce::WebInputStream& stream;
    };

    class FetchJob : public juce::ThreadPoolJob
    {
    public:
        FetchJob (juce::WeakReference<NewsFeed> f, juce::URL address)
            : juce::ThreadPoolJob ("news"), feed (std::move (f)), endpoint (std::move (address)) {}

        JobStatus runJob() override
        {
            auto items = endpoint.isEmpty() ? juce::var() : NewsFeed::fetchItems (endpoint, *this);

            juce::MessageManager::callAsync ([feed = feed, items]
            {
                if (auto* f = feed.get())
                    f->pick (items);
            });

            return jobHasFinished;
        }

    private:
        juce::WeakReference<NewsFeed> feed;
        juce::URL endpoint;
    };
}

juce::URL NewsFeed::requestUrl (const juce::String& host)
{
    if (host.isEmpty())
        return {};

    return juce::URL ("https://" + host + "/v1/news")
        .withParameter ("product", "tavrin")
        .withParameter ("v", "1.0.0");
}

juce::var NewsFeed::fetchItems (const juce::URL& address, juce::ThreadPoolJob& job)
{
    const auto started = juce::Time::getMillisecondCounter();
    const auto outOfTime = [started] { return juce::Time::getMillisecondCounter() - started > (juce::uint32) requestBudgetMs; };

    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (connectionTimeoutMs);
    CancelOnExit cancelOnExit (job, stream);

    if (job.shouldExit() || ! stream.connect (nullptr))
        return {};

    // Small reads: each one blocks until it is full or the transfer ends, so the time budget is
    // checked often even against a server that trickles its reply.
    juce::MemoryOutputStream body;
    char chunk[512];

    for (;;)
    {
        if (job.shouldExit() || outOfTime())
            return {};

        const auto n = stream.read (chunk, (int) sizeof (chunk));

        if (n <= 0)
            break;

        if (body.getDataSize() + (size_t) n > maxBodyBytes)
            return {};

        body.write (chunk, (size_t) n);
    }

    // A transfer cut short (cancelled, reset, timed out) leaves a partial body: not a reply.
    if (job.shouldExit() || stream.isError())
        return {};

    return juce::JSON::parse (body.toString()) ["items"];
}

//==============================================================================
NewsFeed::NewsFeed (Callback callback)
    : NewsFeed (std::move (callback), requestUrl (TAVRIN_NEWS_HOST))
{
}

NewsFeed::NewsFeed (Callback callback, const juce::URL& endpoint)
    : onItem (std::move (callback))
{
    fetchPool.addJob (new FetchJob (this, endpoint), true);
}

NewsFeed::~NewsFeed()
{
    // The job cancels its request when told to exit, so this wait ends long before its limit
    // and the pool never has to kill its thread.
    fetchPool.removeAllJobs (true, destructorWaitMs);
    masterReference.clear();
}

void NewsFeed::pick (const juce::var& items)
{
    juce::Array<juce::var> candidates;

    if (juce::SystemStats::getEnvironmentVariable ("QUENDLE_NEWS_TEST", {}) == "1")
    {
        auto* test = new juce::DynamicObject();
        test->setProperty ("id", "test");
        test->setProperty ("kind", "update");
        test->setProperty ("title", "Version 1.1 is out");
        test->setProperty ("body", "Test message (QUENDLE_NEWS_TEST=1). Faster loading and two new effects.");
        test->setProperty ("url", TAVRIN_HOME_URL);
        candidates.add (juce::var (test));
    }

    if (auto* fetched = items.getArray())
        candidates.addArray (*fetched);

    const auto gone = dismissed();

    for (const auto& c : candidates)
    {
        // A candidate that is not an object reads every key as empty text.
        const auto text = [&c] (const char* key) { return c.getProperty (key, {}).toString(); };
        const auto id = text ("id");

        if (id.isEmpty() || gone.contains (id))
            continue;

        currentItem.id = id;
        currentItem.tag = text ("kind") == "update" ? "UPDATE" : "NEWS";
        currentItem.title = text ("title");
        currentItem.body = text ("body");
        const auto url = text ("url");
        currentItem.url = isSafeLinkUrl (url) ? url : juce::String();
        break;
    }

    if (onItem)
        onItem (currentItem.id.isNotEmpty() ? &currentItem : nullptr);
}

juce::PropertiesFile* NewsFeed::settings()
{
    if (settingsFile == nullptr)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "news";
        options.folderName = "Quendle Audio";
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        settingsFile = std::make_unique<juce::PropertiesFile> (options);
    }

    return settingsFile.get();
}

juce::StringArray NewsFeed::dismissed()
{
    const auto value = settings()->getValue ("dismissed");

    if (value.isEmpty())
        return {};

    return juce::StringArray::fromTokens (value, ",", {});
}

void NewsFeed::dismiss (const juce::String& id)
{
    if (id.isEmpty() || id != currentItem.id)
        return;

    if (id != "test")
    {
        // Read the file afresh so that dismissals saved meanwhile by another open editor are kept.
        settings()->reload();

        auto ids = dismissed();
        ids.add (id);

        while (ids.size() > maxDismissed)
            ids.remove (0);

        settings()->setValue ("dismissed", ids.joinIntoString (","));
        settings()->saveIfNeeded();
    }

    currentItem = {};
}

} // namespace quendle
