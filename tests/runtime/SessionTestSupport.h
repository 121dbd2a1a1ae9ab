#pragma once

// A session under test with a drain callback that wakes the test thread, which plays the main thread:
// it takes the event word whenever the callback ran, and reads the terminal under the model lock.

#include "RuntimeTestSupport.h"

#include "preferences/Values.h"
#include "runtime/TerminalSession.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Halcyrune::Testing {

struct SessionHarness : Runtime::DrainListener {
    explicit SessionHarness(std::uint32_t columns = 80, std::uint32_t rows = 24)
    {
        useFakeClock();
        session = Runtime::TerminalSession::create(values);
        Runtime::RuntimeInitParameters parameters;
        parameters.columns = columns;
        parameters.rows = rows;
        session->start(parameters);
    }
    ~SessionHarness()
    {
        session->setDrainListener(nullptr);
        session->tryClose();
        session->release();
    }
    SessionHarness(const SessionHarness&) = delete;
    SessionHarness& operator=(const SessionHarness&) = delete;

    void drainWanted() override
    {
        std::lock_guard lock(mutex);
        ++callbacks;
        woken.notify_all();
    }

    void listen() { session->setDrainListener(this); }

    bool launch(Runtime::LaunchCommand command) { return session->runtime().launch(command, {}); }
    bool launch(std::string script) { return launch(shellCommand(std::move(script))); }

    // Takes the event word each time the drain callback ran, until done() holds or a generous deadline
    // passes; the bits taken gather in seen.
    bool waitUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            seen |= session->takeEventFlags();
            if (done())
                return true;
            std::unique_lock lock(mutex);
            const int before = callbacks;
            woken.wait_for(lock, std::chrono::milliseconds(50), [&] { return callbacks != before; });
            if (std::chrono::steady_clock::now() > end)
                return false;
        }
    }
    bool waitForBits(std::uint32_t mask) { return waitUntil([&] { return (seen & mask) == mask; }); }

    std::string row(int index)
    {
        Runtime::TerminalSession::ModelReadScope scope(*session);
        return screenRow(*session->terminal(), index);
    }
    std::vector<std::string> rows()
    {
        Runtime::TerminalSession::ModelReadScope scope(*session);
        std::vector<std::string> all;
        for (int index = 0; index < session->terminal()->rows; ++index)
            all.push_back(screenRow(*session->terminal(), index));
        return all;
    }

    Preferences::Values values;
    Runtime::TerminalSession* session = nullptr;
    std::mutex mutex;
    std::condition_variable woken;
    int callbacks = 0;
    std::uint32_t seen = 0;
};

} // namespace Halcyrune::Testing
