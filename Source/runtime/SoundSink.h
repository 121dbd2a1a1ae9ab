#pragma once

#include "media/Sound.h"

#include <vector>

namespace Halcyrune::Runtime {

// What plays the sound requests a pane's program queues (the front end's player). It is handed each
// pass's requests, in order, on the ingest thread with the model held.
class SoundSink {
public:
    virtual void play(std::vector<VT::SoundEntry>&& entries) = 0;

protected:
    ~SoundSink() = default;
};

} // namespace Halcyrune::Runtime
