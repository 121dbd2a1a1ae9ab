#pragma once

// Pictures whose decode the parser leaves to the caller of the parse. Inflating or decoding a large
// picture takes far longer than anything else a sequence does, and the caller parses under the pane's
// model lock, which the window needs for drawing every pane: so the caller gives the lock back while
// it runs the decodes (a decode reads and writes only its own job, never the terminal), takes it
// again and completes them, which stores and places each picture, before it parses anything that came
// after the picture. Only processBytesUpToSyncClear offers decodes, and it stops right after the
// sequence that left one.

#include <array>
#include <cstddef>

namespace Halcyrune {

struct Terminal;

namespace VT {

struct WaitingDecode {
    void (*run)(void* job) = nullptr;      // the decode, without the model lock
    void (*complete)(void* job) = nullptr; // under the lock: stores and places the result, frees the job
    void (*discard)(void* job) = nullptr;  // frees a job that will never complete
    void* job = nullptr;
};

class WaitingDecodes {
public:
    static constexpr std::size_t capacity = 4;

    WaitingDecodes() = default;
    // Jobs never completed are discarded.
    ~WaitingDecodes();
    WaitingDecodes(const WaitingDecodes&) = delete;
    WaitingDecodes& operator=(const WaitingDecodes&) = delete;

    bool empty() const { return m_count == 0; }
    // False when full: the decode is then the offerer's to run at once.
    bool add(const WaitingDecode& decode);
    // Runs the decodes not run yet; without the model lock.
    void run();
    // Completes every decode in the order they were offered (running any not run yet) and empties
    // the list; under the model lock.
    void complete();

private:
    std::array<WaitingDecode, capacity> m_decodes {};
    std::size_t m_count = 0;
    std::size_t m_ran = 0;
};

// Hands a decode to the caller of the running parse; false when that caller takes none, and the
// decode is then run at once as always.
bool offerDecode(Terminal& terminal, const WaitingDecode& decode);

} // namespace VT
} // namespace Halcyrune
