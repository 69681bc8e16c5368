// The maker's news feed: fetches the news list once per editor on a worker thread, picks the
// first item the user has not dismissed, and remembers dismissed items in a per-user file.
#pragma once

#include <functional>
#include <memory>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quendle
{

// One news item; an empty id means there is no item.
struct NewsItem
{
    juce::String id, tag, title, body, url;

    // The item as the page's "news" payload.
    juce::var toVar() const;
};

// True for a link that may be handed to the system's browser opener: an "https://" address
// with a host and none of the characters a shell or a quoting layer would treat specially.
bool isSafeLinkUrl (const juce::String& url);

class NewsFeed
{
public:
    using Callback = std::function<void (const NewsItem*)>;

    // Fetches from the maker's news service named by the build; a build without a news host
    // makes no request and picks from no fetched items.
    explicit NewsFeed (Callback onItem);

    // Fetches from the given address instead (tests point it at a local server); an empty
    // address makes no request.
    NewsFeed (Callback onItem, const juce::URL& endpoint);

    ~NewsFeed();

    // The product's request address for a news host: https://host/v1/news?product=tavrin&v=1.0.0,
    // or an empty address when the host is empty.
    static juce::URL requestUrl (const juce::String& host);

    // Fetches and parses the reply's "items"; void on any failure. Returns early once the job is
    // asked to exit, after the time budget, or when the body grows past the size cap.
    static juce::var fetchItems (const juce::URL& address, juce::ThreadPoolJob& job);

    static constexpr int connectionTimeoutMs = 5000;
    static constexpr int requestBudgetMs = 6000;
    static constexpr int destructorWaitMs = 7000;
    static constexpr size_t maxBodyBytes = 256 * 1024;
    static constexpr int maxDismissed = 50;

    void pick (const juce::var& items);
    juce::StringArray dismissed();
    juce::PropertiesFile* settings();
    void dismiss (const juce::String& id);

    Callback onItem;
    juce::ThreadPool fetchPool { 1 };
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    NewsItem currentItem;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (NewsFeed)
    JUCE_DECLARE_NON_COPYABLE (NewsFeed)
};

} // namespace quendle
