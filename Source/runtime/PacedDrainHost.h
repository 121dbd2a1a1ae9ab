#pragma once

#include "runtime/DrainPass.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Halcyrune::Runtime {

// Told, on the draining thread with the model held, of each frame the pacing lets through.
class FrameListener {
public:
    virtual void syncFrameReady(SyncFrameReason reason) = 0;

protected:
    ~FrameListener() = default;
};

// The session's drain host: its model mutex, a hand-off of the mutex to a waiting main thread
// between two bites, and frame pacing. The counters are atomic because the main thread reads them.
class PacedDrainHost final : public DrainHost {
public:
    // How long an unlock waits for a waiting main thread to take the mutex.
    static constexpr std::uint32_t handoffSpinMicroseconds = 20;
    static constexpr std::uint32_t handoffLimitMicroseconds = 150;

    explicit PacedDrainHost(std::mutex& modelMutex) : modelMutex(modelMutex) {}

    void lockModel() override;
    void unlockModel() override;
    void onSyncFrameReadyLocked(SyncFrameReason reason) override;
    std::uint32_t frameIntervalMicroseconds() const override { return pacing.frameIntervalMicroseconds; }
    std::uint32_t drainPassIntervalMicroseconds() const override
    {
        return pacing.pacePasses ? pacing.frameIntervalMicroseconds : 0;
    }

    std::mutex& modelMutex;
    // 1 while the main thread waits for the model mutex; it clears the byte once it holds it.
    const std::atomic<std::uint8_t>* uiWaiting = nullptr;

    std::atomic<std::uint64_t> syncUpdateFrames {0};      // reason-0 frames offered
    std::atomic<std::uint64_t> syncUpdateFramesPaced {0}; // of those, dropped by pacing
    std::atomic<std::uint64_t> handoffs {0};
    std::atomic<std::uint64_t> handoffTimeouts {0};
    std::atomic<std::uint64_t> handoffMicroseconds {0};

    FrameListener* frameListener = nullptr;

    struct Pacing {
        std::uint32_t frameIntervalMicroseconds = 0;
        bool pacePasses = false; // a pass's time budget is the frame interval
    } pacing;

    // Microsecond-clock times with the lowest bit set; 0 none yet.
    std::uint32_t lastSyncFrameMicroseconds = 0; // reasons 0, 2 and 3
    std::uint32_t lastFrameMicroseconds = 0;     // any reason
};

} // namespace Halcyrune::Runtime
