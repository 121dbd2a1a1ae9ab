/*
 * Gives clipboard tests a terminal whose surroundings they can script and inspect. Bytes fed to
 * the terminal end in calls on the recording client or the holding policy, which turn them into
 * plain text entries; the test compares those entries and sets public fields to steer later
 * answers. The client writes to the event log inherited from OSCTerminal, while the policy keeps a
 * list of its own. The terminal installs the client by itself, but a test that wants the policy
 * consulted must install it.
 */
#pragma once

// A test terminal with a recording clipboard: writes, typed writes and read requests are logged,
// reads answer from the contents the test sets.

#include "osc/OSCTerminal.h"

#include "codec/Base64.h"
#include "osc/Clipboard.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Testing {

inline std::string base64(std::string_view text)
{
    // Every started group of three bytes takes four characters: 2 bytes give (2 + 2) / 3 * 4 = 4,
    // and 4 bytes give 8. The size must be exact because the whole string is returned, padding
    // included.
    std::string encoded((text.size() + 2) / 3 * 4, '\0');
    Codec::base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        encoded);
    return encoded;
}

// Reads return the number of bytes copied, or -1 when there is nothing to read; a stored empty
// text returns 0 and so counts as readable.
class RecordingClipboardClient final : public ClipboardClient {
public:
    explicit RecordingClipboardClient(EventLog& log) : m_log(log) {}

    // Entry form: "items 0 text/plain=hi text/x-a=hi", with the buffer number first and the items
    // in the order given.
    void writeClipboardItems(ClipboardBuffer buffer, std::span<const ClipboardItem> items) override
    {
        std::string entry = "items ";
        entry += std::to_string(static_cast<int>(buffer));
        for (const ClipboardItem& item : items)
        {
            entry += ' ';
            entry += item.type;
            entry += '=';
            // Null data must come with a length of zero; the empty literal then stands in for it
            // and nothing is appended.
            entry.append(item.data ? item.data : "", static_cast<std::size_t>(item.length));
        }
        m_log.push_back(entry);
    }
    std::int32_t readClipboardTypes(ClipboardBuffer, std::span<char> output) override
    {
        if (!types)
            return -1;
        return copyOut(*types, output);
    }
    // Types are matched exactly, case included, and the buffer plays no part.
    std::int32_t readClipboardItem(ClipboardBuffer, std::string_view type, std::span<char> output) override
    {
        const auto found = items.find(std::string(type));
        return found == items.end() ? -1 : copyOut(found->second, output);
    }
    void writeClipboard(ClipboardBuffer buffer, std::span<const char> bytes) override
    {
        // An empty write still leaves an entry, "write 0 " with its closing space, which tells it
        // apart from no write.
        m_log.push_back("write " + std::to_string(static_cast<int>(buffer)) + " " + std::string(bytes.data(), bytes.size()));
    }
    std::int32_t readClipboard(ClipboardBuffer buffer, std::span<char> output) override
    {
        const auto found = contents.find(static_cast<int>(buffer));
        return found == contents.end() ? -1 : copyOut(found->second, output);
    }
    void provideClipboardReadBytes(ClipboardBuffer, std::span<const char>) override {}
    void provideClipboardReadItems(ClipboardBuffer, std::span<const ClipboardItem>) override {}
    bool requiresAsynchronousClipboardRead() override { return asynchronous; }
    // Logs before answering, so a request that is turned down shows up as well. No data is
    // delivered from here: the test plays the user and completes the read itself. "request 0 c 1"
    // means clipboard, selectors c, confirmation wanted.
    bool requestClipboardRead(ClipboardBuffer buffer, std::string_view selectors,
                              ClipboardReadConfirmation confirmation) override
    {
        m_log.push_back("request " + std::to_string(static_cast<int>(buffer)) + " " + std::string(selectors) + " "
                        + std::to_string(static_cast<int>(confirmation)));
        return acceptRequests;
    }

    std::map<int, std::string> contents;            // by buffer
    std::optional<std::string> types;               // the type list; none: it cannot be read
    std::map<std::string, std::string> items;       // by type
    // Makes even a permitted read go through requestClipboardRead instead of being answered on the
    // spot.
    bool asynchronous = false;
    bool acceptRequests = true;

private:
    // Copies what fits and returns that count, so a longer text is cut to the size of the output.
    static std::int32_t copyOut(const std::string& bytes, std::span<char> output)
    {
        const std::size_t length = std::min(bytes.size(), output.size());
        std::memcpy(output.data(), bytes.data(), length);
        return static_cast<std::int32_t>(length);
    }

    // Belongs to the terminal's base class, which is built before the client and destroyed after
    // it.
    EventLog& m_log;
};

// Answers every capability with one decision and records the writes handed to it to confirm.
class HoldingPolicy final : public CapabilityPolicy {
public:
    using CapabilityPolicy::check;
    // Only clipboard writes get the adjustable decision; every other capability is allowed. The
    // using declaration keeps the base's other check overloads visible, which this override would
    // otherwise hide.
    CapabilityDecision check(Capability capability, CapabilityOrigin, std::string_view) override
    {
        return capability == Capability::writeClipboard ? writeDecision : CapabilityDecision::allow;
    }
    // One entry per held write, however many targets: "hold 2 1 0 hi" is origin 2, buffers 1 and
    // 0, then the text.
    void holdClipboardWrite(CapabilityOrigin origin, std::span<const ClipboardBuffer> targets,
                            std::span<const char> bytes) override
    {
        std::string entry = "hold ";
        entry += std::to_string(static_cast<int>(origin));
        for (ClipboardBuffer target : targets) {
            entry += ' ';
            entry += std::to_string(static_cast<int>(target));
        }
        entry += ' ';
        entry.append(bytes.data(), bytes.size());
        held.push_back(entry);
    }

    CapabilityDecision writeDecision = CapabilityDecision::ask;
    std::vector<std::string> held;
};

class ClipboardTerminal : public OSCTerminal {
public:
    explicit ClipboardTerminal(int rows = Terminal::initialRows, int columns = Terminal::initialColumns)
        : OSCTerminal(rows, columns), clipboard(log)
    {
        installClient(*terminal, &clipboard);
    }
    // Runs before the members are destroyed, so the terminal lets go of the client and the policy
    // while both still exist.
    ~ClipboardTerminal()
    {
        installClient(*terminal, static_cast<ClipboardClient*>(nullptr));
        installClient(*terminal, static_cast<CapabilityPolicy*>(nullptr));
    }

    void withoutClipboard() { installClient(*terminal, static_cast<ClipboardClient*>(nullptr)); }
    void readPolicy(VT::ClipboardReadPolicy policy) { terminal->clipboardPolicy.osc52ReadPolicy = policy; }

    // The log entries of the clipboard (writes, typed writes, requests), taken.
    std::vector<std::string> clipboardEvents()
    {
        // Empties the whole log, including entries it does not return, such as window events.
        // Check those first.
        std::vector<std::string> events;
        for (const std::string& entry : log)
            if (entry.starts_with("write ") || entry.starts_with("items ") || entry.starts_with("request "))
                events.push_back(entry);
        log.clear();
        return events;
    }

    HoldingPolicy policy;
    RecordingClipboardClient clipboard;
};

} // namespace Halcyrune::Testing
