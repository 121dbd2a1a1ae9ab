#pragma once

#include <cstdint>

namespace Halcyrune::Runtime {

// The runtime's notifications to its session. Each kind is the number of its bit in the session's
// event word.
enum class EventKind : std::uint8_t {
    outputParsed = 0,
    streamClosed = 1,
    bell = 2,
    titleChanged = 3,
    transferDetected = 4,
    directoryChanged = 11,
    processFactsChanged = 15,
    progressChanged = 16,
    fontRequested = 17,
    programActivity = 20,
};

struct Event {
    EventKind kind = EventKind::outputParsed;
    std::uint32_t value = 0;
    std::uint32_t extra = 0;
};

// The count of installations of an object lent to another without giving up ownership. Releasing
// more often than attaching, or destroying the object while it is attached, are programming errors
// that would leave a dangling reference: both stop the program.
class AttachCount {
public:
    AttachCount() = default;
    AttachCount(const AttachCount&) = delete;
    AttachCount& operator=(const AttachCount&) = delete;
    ~AttachCount();

    void attach() { ++m_count; }
    void release();
    std::uint32_t count() const { return m_count; }

private:
    std::uint32_t m_count = 0;
};

// Told, on whatever thread raised them (the ingest thread, the search worker), that a session's event
// bits wait; the front end takes them on its own thread. A further call comes only once they are taken.
class DrainListener {
public:
    virtual void drainWanted() = 0;

protected:
    ~DrainListener() = default;
};

// Where a runtime reports its events; lent to the runtime by its session.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void onRuntimeEvent(const Event& event) = 0;

    AttachCount attachCount;
};

} // namespace Halcyrune::Runtime
