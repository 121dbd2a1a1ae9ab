#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preferences/Reader.h"
#include "preferences/Values.h"

// The configuration in force for the whole process. It is built on first use from config.toml and
// replaced as a whole by every applied text. Main thread only: it has no lock.

namespace Halcyrune::Preferences {

struct ConfigureResult {
    bool applied = false; // the text became the configuration in force
    std::vector<SkippedKey> skipped; // what the reading could not use, applied or not
    std::uint64_t generation = 0; // the store's generation after the call
    bool readFailed = false; // the file could not be read: nothing was applied, or (from a path) the empty text
};

// The record in force; the reference stays valid, its contents change with each applied text.
Values const& values();
// The text that the record in force was read from.
std::string const& liveDocument();

// Reads text and, unless the mode refuses it, makes it the configuration in force and tells every
// subscriber, in subscription order.
ConfigureResult configure(std::string const& text, ParseMode mode);

// The stored config.toml; none when it cannot be read.
std::optional<std::string> readConfigurationBlob();
// Applies the stored config.toml (an empty text when there is none) and prints each skipped key on
// standard error, labelled "config". A file that exists but cannot be read applies nothing.
ConfigureResult configureFromStoredDocument(ParseMode mode);

// The file's text; none when it cannot be read or holds more than configurationFileLimit bytes.
std::optional<std::string> readWholeFile(std::string const& path);
// Applies the file's text and prints each skipped key on standard error, labelled with the path. A file
// that cannot be read, or is over the size limit, applies the empty text (every default); one that
// exists is reported with the reason, a missing one silently.
ConfigureResult configureFromFile(std::string const& path, ParseMode mode);

// One line for the configuration bar: the first skipped key's sentence, with " (and N more)"; empty
// when nothing was skipped.
std::string liveDiagnosticSummary();

// A listener called with the new record after each applied configuration, from its construction to
// its destruction. Its handler may destroy its own subscription while it runs.
class ConfigurationSubscription {
public:
    using Handler = std::function<void(Values const&)>;

    explicit ConfigurationSubscription(Handler handler);
    // A subscription that only wants to know that something changed.
    static ConfigurationSubscription notifying(std::function<void()> callback);

    ConfigurationSubscription(ConfigurationSubscription&& other) noexcept;
    ConfigurationSubscription& operator=(ConfigurationSubscription&& other) noexcept;
    ConfigurationSubscription(ConfigurationSubscription const&) = delete;
    ConfigurationSubscription& operator=(ConfigurationSubscription const&) = delete;
    ~ConfigurationSubscription();

private:
    void release();

    std::unique_ptr<Handler> m_handler;
    std::uint64_t m_serial = 0; // never reused, unlike the handler's address; 0 for none
};

} // namespace Halcyrune::Preferences
