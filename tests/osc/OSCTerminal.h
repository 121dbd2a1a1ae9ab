/*
 * Keeps a fallback client installed for the terminal's whole life, so OSC strings the dispatcher
 * does not handle land in the same log as window and shell events, and one comparison covers them
 * all.
 */
#pragma once

// A test terminal whose OSC strings go through the dispatcher, with a fallback client that records
// what reaches it.

#include "vt/TestTerminal.h"

#include "osc/Dispatch.h"
#include "vt/Clients.h"

#include <string>
#include <string_view>

namespace Halcyrune::Testing {

class RecordingFallbackClient final : public OSCFallbackClient {
public:
    // The log is borrowed and must outlive the client.
    explicit RecordingFallbackClient(EventLog& log) : m_log(log) {}
    void unhandledOSC(std::uint32_t number, std::string_view text) override
    {
        m_log.push_back("fallback " + std::to_string(number) + " " + std::string(text));
    }

private:
    EventLog& m_log;
};

class OSCTerminal : public TestTerminal {
public:
    // The base class is built first, so its log already exists when the fallback client takes a
    // reference to it.
    explicit OSCTerminal(int rows = Terminal::initialRows, int columns = Terminal::initialColumns)
        : TestTerminal(OSC::services(), rows, columns), fallback(log)
    {
        installClient(*terminal, &fallback);
    }
    // Runs before the member and the base are destroyed, so the terminal never holds a dead
    // client.
    ~OSCTerminal() { installClient(*terminal, static_cast<OSCFallbackClient*>(nullptr)); }

    std::string title() const { return terminal->titles.windowTitle.copyToString(); }
    std::string iconName() const { return terminal->titles.iconName.copyToString(); }

    RecordingFallbackClient fallback;
};

} // namespace Halcyrune::Testing
