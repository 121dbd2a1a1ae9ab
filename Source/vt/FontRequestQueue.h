#pragma once
// Font changes a program asked for (OSC 50, 7770, 7777) that wait for the window to apply them. The
// parser admits them; the front end takes them in the order admitted and records what is in effect,
// which the queries then report.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Halcyrune::OSC {

enum class FontRequestKind : std::uint8_t {
    change = 0,         // apply the face, size and step given
    configuredSize = 1, // go back to the configured size
};

struct FontRequestOperation {
    std::string face; // empty: keep the face
    double size = 0;  // points; 0 keeps the size
    double step = 0;  // points added to the size; 0 none
    FontRequestKind kind = FontRequestKind::change;
};

class FontRequestQueue {
public:
    static constexpr std::size_t capacity = 8;

    struct Operation : FontRequestOperation {
        std::uint64_t sequence = 0;
    };

    FontRequestQueue() = default;
    FontRequestQueue(FontRequestQueue&&) noexcept = default;
    FontRequestQueue& operator=(FontRequestQueue&&) noexcept = default;

    // False for a size or step that is not finite, a full queue or an exhausted sequence.
    bool append(std::string face, double size, double step);
    bool appendConfiguredSize();
    bool admit(FontRequestOperation operation);

    std::vector<Operation> pending; // oldest first
    // Whatever the party applying the requests keeps with the queue.
    std::shared_ptr<void> applier;
    std::string faceInEffect; // recorded by the party applying the requests; empty until then
    double sizeInEffect = 0;  // points; 0 until recorded
    std::uint64_t lastSequence = 0;
    std::uint64_t appliedSequence = 0; // the last sequence the applying party took
    std::uint64_t nameSequence = 0;    // lastSequence when an OSC 50 face was last recorded
};

} // namespace Halcyrune::OSC
