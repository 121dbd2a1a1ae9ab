#pragma once

// Doubles and helpers for the runtime's tests: a platform clock the tests set, a drain host that
// counts its locks and frames, a stream that plays a script, and readers of what a terminal shows.

#include "platform/Context.h"
#include "platform/PTYStream.h"
#include "platform/Stream.h"
#include "runtime/PacedDrainHost.h"
#include "runtime/TerminalRuntime.h"
#include "text/UTF8.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Testing {

// The platform clock of this test program, installed once; tests move it.
inline std::atomic<Ticks> fakeTicks {1000};

inline Ticks readFakeTicks()
{
    return fakeTicks.load();
}

inline void useFakeClock()
{
    static const bool installed = [] {
        PAL::Context context;
        context.monotonicClock = readFakeTicks;
        PAL::installContext(context);
        return true;
    }();
    (void)installed;
}

// Bytes a runtime's tap or sink was handed, in order.
struct CollectedBytes final : Runtime::ByteTap {
    void take(std::string_view written) override { bytes.append(written); }
    std::string bytes;
};

// A drain host over its own mutex that records what the pass asked of it.
class RecordingHost final : public Runtime::DrainHost {
public:
    void lockModel() override
    {
        mutex.lock();
        ++locks;
    }
    void unlockModel() override { mutex.unlock(); }
    void onSyncFrameReadyLocked(Runtime::SyncFrameReason reason) override { frames.push_back(reason); }
    std::uint32_t frameIntervalMicroseconds() const override { return frameInterval; }
    std::uint32_t drainPassIntervalMicroseconds() const override { return 0; }

    std::mutex mutex;
    int locks = 0;
    std::uint32_t frameInterval = 0; // 0: frames are not paced
    std::vector<Runtime::SyncFrameReason> frames;
};

// Plays a script of reads: data steps hand out their bytes (over as many reads as the buffer
// needs), status steps return their status once; after the script every read returns `then`.
class ScriptedStream final : public PAL::Stream {
public:
    struct Step {
        std::string bytes;
        std::int32_t code = 0; // returned when there are no bytes

        static Step data(std::string bytes) { return {std::move(bytes), 0}; }
        static Step status(std::int32_t code) { return {{}, code}; }
    };

    std::int32_t read(std::span<std::uint8_t> buffer) override
    {
        ++reads;
        if (steps.empty())
            return then;
        Step& step = steps.front();
        if (step.bytes.empty()) {
            const std::int32_t result = step.code;
            steps.pop_front();
            return result;
        }
        const std::size_t count = std::min(buffer.size(), step.bytes.size());
        std::memcpy(buffer.data(), step.bytes.data(), count);
        step.bytes.erase(0, count);
        if (step.bytes.empty())
            steps.pop_front();
        return static_cast<std::int32_t>(count);
    }
    std::int32_t write(std::span<const std::uint8_t> bytes) override
    {
        written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return static_cast<std::int32_t>(bytes.size());
    }
    std::int32_t writeAll(std::span<const std::uint8_t> bytes) override
    {
        if (!acceptsWrites)
            return PAL::streamError;
        write(bytes);
        return 0;
    }
    bool drainPendingWrite() override { return false; }
    bool hasPendingWrite() override { return false; }
    std::uint64_t pendingWriteBytes() override { return 0; }
    std::int32_t lastError() const override { return error; }

    std::deque<Step> steps;
    std::int32_t then = PAL::streamWouldBlock;
    std::int32_t error = 0;
    bool acceptsWrites = true;
    int reads = 0;
    std::string written;
};

// Hands a runtime a scripted stream and returns it for inspection.
inline ScriptedStream& adoptScript(Runtime::TerminalRuntime& runtime, std::vector<ScriptedStream::Step> steps)
{
    auto stream = std::make_unique<ScriptedStream>();
    ScriptedStream& script = *stream;
    script.steps.assign(steps.begin(), steps.end());
    runtime.adoptStream(std::move(stream));
    return script;
}

// A row of the active screen as UTF-8, never-written cells as spaces, trailing spaces removed.
inline std::string screenRow(const Terminal& terminal, int row)
{
    std::string text;
    for (int column = 0; column < terminal.columns; ++column) {
        const Cell cell = terminal.grid->logicalCellValueAt(row, column).value_or(defaultBlankCell);
        if (cell.pen.flags.contains(VT::Attribute::multicellContinuation))
            continue;
        Unicode::appendUTF8(text, cell.codePoint == 0 ? U' ' : cell.codePoint);
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

struct CursorState {
    int row = 0;
    int column = 0;
    bool visible = true;
};

inline CursorState cursorOf(const Terminal& terminal)
{
    return {terminal.activeScreen()->cursorRow, terminal.activeScreen()->cursorColumn, terminal.cursorVisible != 0};
}

// A child on a pseudo-terminal without a login record.
inline Runtime::LaunchCommand shellCommand(std::string script)
{
    Runtime::LaunchCommand command;
    command.arguments = {"/bin/sh", "-c", std::move(script)};
    command.keepProgramName = 1;
    command.suppressLoginRecord = 1;
    return command;
}

// Drains on this thread, waiting for readiness between passes, until a pass reports the stream
// closed or the deadline passes. Returns the closing outcome (or the last one).
inline Runtime::DrainOutcome drainUntilClosed(Runtime::TerminalRuntime& runtime, Runtime::DrainHost& host,
                                              std::chrono::seconds deadline = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    Runtime::DrainOutcome outcome;
    while (std::chrono::steady_clock::now() < end) {
        PAL::Watch watch {&runtime.ptyStream()->descriptor, PAL::Watch::readable, 0};
        PAL::waitForReadiness({&watch, 1}, 50);
        outcome = runtime.drainAvailable(host);
        if (outcome.closed)
            break;
    }
    return outcome;
}

class RecordingSink final : public Runtime::EventSink {
public:
    void onRuntimeEvent(const Runtime::Event& event) override { events.push_back(event); }
    int count(Runtime::EventKind kind) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const Runtime::Event& event) { return event.kind == kind; }));
    }
    std::vector<Runtime::Event> events;
};

// A runtime with a terminal, whose host and event sink outlive it.
struct RuntimeFixture {
    explicit RuntimeFixture(std::uint32_t columns = 80, std::uint32_t rows = 24)
    {
        useFakeClock();
        Runtime::RuntimeInitParameters parameters;
        parameters.columns = columns;
        parameters.rows = rows;
        runtime.init(parameters);
        runtime.setEventSink(&sink);
    }

    Terminal& terminal() { return *runtime.borrowTermForRender(); }
    std::string row(int index) { return screenRow(terminal(), index); }

    std::mutex modelMutex;
    Runtime::PacedDrainHost host {modelMutex};
    RecordingSink sink;
    Runtime::TerminalRuntime runtime;
};


} // namespace Halcyrune::Testing
