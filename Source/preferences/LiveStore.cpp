/*
 * Holds the configuration in use for the whole process and tells subscribers when it changes. The
 * store is built from the configuration file on first access; later documents pass through
 * configure, which parses into separate values, replaces the live state if the document is
 * accepted, raises the generation and then runs the handlers. The file-based entry points differ
 * mainly in how they treat a missing or unreadable file. No lock guards the store, so callers must
 * keep access to it from overlapping.
 */
#include "preferences/LiveStore.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "platform/Log.h"
#include "preferences/ConfigFile.h"
#include "preferences/CursorBlink.h"
#include "preferences/Diagnostics.h"
#include "preferences/Writer.h"

namespace Halcyrune::Preferences {

namespace {

// The handler is borrowed from the subscription that owns it, so the entry must be removed before
// that handler is freed.
struct Subscriber {
    std::uint64_t serial;
    ConfigurationSubscription::Handler* handler;
};

struct LiveStore {
    Values values;
    std::string document;
    std::vector<SkippedKey> skipped;
    std::vector<Placement> placements;
    std::uint64_t generation = 0;
    std::vector<Subscriber> subscribers;
    // Serials are handed out from 1 upwards, leaving 0 to mean no subscription.
    std::uint64_t lastSerial = 0;
};

std::string configurationPath()
{
    return filePath().value_or(std::string {});
}

void printSkipped(std::string const& label, std::vector<SkippedKey> const& skipped)
{
    for (SkippedKey const& key : skipped)
        PAL::logLine(stderr, "halcyrune: {}:{}: {}", label, key.line, diagnosticBody(key));
}

void updateCursorAnimation(Values const& values)
{
    // Only an explicit false makes the cursor snap; an unset option leaves the animation on.
    bool const snaps = values.appearanceBlinkAnimation.has_value() && !*values.appearanceBlinkAnimation;
    // Relaxed order is enough because the flag stands alone and publishes no other data.
    Cursor::Blink::s_animation.store(snaps ? 1 : 0, std::memory_order_relaxed);
}

LiveStore* buildStore()
{
    // Never destroyed: subscriptions held by static objects may outlive any destruction order.
    auto* store = new LiveStore;
    std::string const path = configurationPath();
    ConfigFileRead read = readConfigurationFile(path);
    if (!read.text) {
        // A missing file is normal and passes silently, whereas an unreadable one is logged. Both
        // leave the default values and generation 0.
        if (!read.missing)
            PAL::logLine(stderr, "halcyrune: {}: {}", path, read.reason);
        return store;
    }
    std::istringstream in(*read.text);
    Internal::parseKeepingRefusedValues(in, store->values, ParseMode::ApplyReadable, {}, store->placements);
    printSkipped("config", store->values.skipped);
    // The stream works on its own copy of the text, so the original can be moved out here.
    store->document = std::move(*read.text);
    store->skipped = store->values.skipped;
    return store;
}

LiveStore& store()
{
    // The language guarantees that this initialisation runs once, even if several threads arrive
    // together.
    static LiveStore* const instance = buildStore();
    return *instance;
}

// Handlers run synchronously in order of subscription. If one of them calls configure, a nested
// pass runs to its end first, and the handlers left in the outer pass then receive the newest
// values.
void notifySubscribers(LiveStore& live)
{
    // Subscriptions made during the pass are not in the snapshot, so they wait for the next pass.
    std::vector<Subscriber> const snapshot = live.subscribers;
    for (Subscriber const& listed : snapshot) {
        // A handler earlier in this pass may have ended a later subscription. Its serial tells it
        // apart from a new subscription whose handler the allocator put at the freed address.
        auto const found = std::find_if(live.subscribers.begin(), live.subscribers.end(),
            [&](Subscriber const& subscriber) { return subscriber.serial == listed.serial; });
        if (found == live.subscribers.end())
            continue;
        // A copy, so that the handler may destroy its own subscription while it runs.
        ConfigurationSubscription::Handler const call = *found->handler;
        call(live.values);
    }
}

// Without text nothing changes, and the result carries the current generation. Callers that want a
// missing file to mean defaults put in an empty text beforehand.
ConfigureResult configureFromRead(ConfigFileRead read, std::string const& label, std::string const& path, ParseMode mode)
{
    if (!read.text) {
        PAL::logLine(stderr, "halcyrune: {}: {}", path, read.reason);
        ConfigureResult result;
        result.readFailed = true;
        result.generation = store().generation;
        return result;
    }
    ConfigureResult result = configure(*read.text, mode);
    printSkipped(label, result.skipped);
    return result;
}

} // namespace

// The reference stays valid, but an accepted configure replaces the contents, so do not hold on to
// references into its strings or vectors.
Values const& values()
{
    return store().values;
}

std::string const& liveDocument()
{
    return store().document;
}

ConfigureResult configure(std::string const& text, ParseMode mode)
{
    LiveStore& live = store();
    // Starting from fresh values sends any setting absent from the new text back to its default
    // instead of letting the old one linger.
    Values fresh;
    std::vector<Placement> placed;
    std::istringstream in(text);
    Internal::parseKeepingRefusedValues(in, fresh, mode, live.placements, placed);

    ConfigureResult result;
    result.skipped = fresh.skipped;
    // In this mode a single skipped key refuses the document. The live state, generation and
    // subscribers are left untouched, and the result still lists what was skipped.
    if (mode == ParseMode::WholeDocument && !result.skipped.empty()) {
        result.generation = live.generation;
        return result;
    }
    // Everything is replaced before the handlers run, so one that asks for the document, values or
    // diagnostics sees a matching set.
    live.document = text;
    live.skipped = result.skipped;
    live.placements = std::move(placed);
    live.values = std::move(fresh);
    updateCursorAnimation(live.values);
    ++live.generation;
    notifySubscribers(live);
    result.applied = true;
    result.generation = live.generation;
    return result;
}

// Reads the file as it is now, which may differ from the live document. Missing and unreadable
// both give no text.
std::optional<std::string> readConfigurationBlob()
{
    return readConfigurationFile(configurationPath()).text;
}

ConfigureResult configureFromStoredDocument(ParseMode mode)
{
    std::string const path = configurationPath();
    ConfigFileRead read = readConfigurationFile(path);
    // No stored document means the defaults; one that exists but cannot be read changes nothing.
    if (!read.text && read.missing)
        read.text.emplace();
    return configureFromRead(std::move(read), "config", path, mode);
}

std::optional<std::string> readWholeFile(std::string const& path)
{
    return readConfigurationFile(path).text;
}

ConfigureResult configureFromFile(std::string const& path, ParseMode mode)
{
    // A file that cannot be read counts as an empty one: the run goes on with every default, as it
    // would without the file. Only a file that is there but unreadable is worth a line.
    ConfigFileRead read = readConfigurationFile(path);
    bool const readFailed = !read.text;
    if (readFailed) {
        if (!read.missing)
            PAL::logLine(stderr, "halcyrune: {}: {}", path, read.reason);
        read.text.emplace();
    }
    ConfigureResult result = configureFromRead(std::move(read), path, path, mode);
    // Set again because the empty substitute was read successfully as far as the helper knows. A
    // missing file counts as failed here, unlike in configureFromStoredDocument, even though the
    // defaults were applied.
    result.readFailed = readFailed;
    return result;
}

std::string liveDiagnosticSummary()
{
    std::vector<SkippedKey> const& skipped = store().skipped;
    if (skipped.empty())
        return {};
    std::string summary = diagnosticSentence(skipped.front());
    // With three skipped keys, the first is spelled out and followed by "(and 2 more)".
    if (skipped.size() > 1)
        summary += " (and " + std::to_string(skipped.size() - 1) + " more)";
    return summary;
}

// The handler lives on the heap so that its address, which the store keeps, survives moves of the
// subscription. It is not called for the current values, only on later changes.
ConfigurationSubscription::ConfigurationSubscription(Handler handler)
    : m_handler(std::make_unique<Handler>(std::move(handler)))
{
    LiveStore& live = store();
    m_serial = ++live.lastSerial;
    live.subscribers.push_back({m_serial, m_handler.get()});
}

ConfigurationSubscription ConfigurationSubscription::notifying(std::function<void()> callback)
{
    return ConfigurationSubscription([callback = std::move(callback)](Values const&) {
        // Calling an empty std::function throws, so an empty callback is accepted and does
        // nothing.
        if (callback)
            callback();
    });
}

// The store entry needs no update, since the handler's address and serial are unchanged. The
// source is left without a handler, so its destructor unregisters nothing.
ConfigurationSubscription::ConfigurationSubscription(ConfigurationSubscription&& other) noexcept
    : m_handler(std::move(other.m_handler))
    , m_serial(std::exchange(other.m_serial, 0))
{
}

ConfigurationSubscription& ConfigurationSubscription::operator=(ConfigurationSubscription&& other) noexcept
{
    if (this != &other) {
        // Must come before the handler is overwritten, or the store would keep an entry pointing
        // at freed memory.
        release();
        m_handler = std::move(other.m_handler);
        m_serial = std::exchange(other.m_serial, 0);
    }
    return *this;
}

ConfigurationSubscription::~ConfigurationSubscription()
{
    release();
}

// Harmless to repeat or to call on a moved-from object. It may also run during a notification
// pass, which iterates over a snapshot and looks up each serial again.
void ConfigurationSubscription::release()
{
    if (!m_handler)
        return;
    std::erase_if(store().subscribers, [&](Subscriber const& subscriber) { return subscriber.serial == m_serial; });
    m_handler.reset();
    m_serial = 0;
}

} // namespace Halcyrune::Preferences
