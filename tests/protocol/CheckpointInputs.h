#pragma once

// Fuzz inputs for replica terminals. The first byte chooses how the rest is read:
//   0: host output for terminal A; A's checkpoint applied to a fresh terminal B must be accepted and B's
//      checkpoint must equal A's after the record value;
//   1: edits to the checkpoint of a busy terminal, as (u16 LE offset, byte XORed in) pairs, after which
//      the digest is sealed again so that the edits reach the decoders;
//   3: host output for terminal A, cut in two at its first 0xFF byte: after the first part A's checkpoint
//      goes to B, after the second part A's update against it, which B must take and then equal A;
//   4: the bytes as an update to a busy terminal's checkpoint;
//   else: the bytes as a checkpoint.
// For 1, 4 and else, a refused checkpoint or update must leave B as it was.

#include "osc/Dispatch.h"
#include "protocol/ContentHashes.h"
#include "protocol/ScreenPublisher.h"
#include "vt/TestTerminal.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Halcyrune::ProtocolTest {

inline std::vector<std::uint8_t> replicaCheckpointOf(Terminal& terminal)
{
    Protocol::Sync::ScreenPublisher publisher;
    Protocol::Sync::AttachmentBaseline baseline;
    std::vector<std::uint8_t> out;
    if (publisher.capture(terminal))
        publisher.checkpoint(terminal, 0, out, baseline);
    return out;
}

// A terminal with something in most of what a checkpoint carries.
inline void feedBusyTerminal(Testing::TestTerminal& t)
{
    t.feed("\x1b]8;id=a;https://example.com\x1b\\link\x1b]8;;\x1b\\ \x1b[1;4;38;2;1;2;3mstyled\x1b[0m\r\n");
    t.feed("\x1b]133;A\x1b\\$ \x1b]133;B\x1b\\ls\x1b]133;C\x1b\\\r\n");
    t.feed("\x1b]3008;start=s;type=shell;user=u\x1b\\\x1b]7501;id=p:state=working:app=make\x1b\\");
    t.feed("\x1b[5 q\x1b[?2004h\x1b[#P\x1b]4;3;rgb:10/20/30\x1b\\\x1b[1\"qkept\x1b[0\"q\x1b[9G\x1bH");
    t.feed("\x1bP1;1;0;8;0;0;12;0{ A@/@\x1b\\\x1b]2;title\x1b\\\x1b[22;0t");
    t.feed("e\xcc\x81\xcc\x82 \xe4\xb8\x80\x1b[?1049h\x1b[44malt\x1b[2;3r");
}

// Seals the checkpoint's digest again over its rows and sections, where it can be read that far.
inline void resealCheckpoint(std::vector<std::uint8_t>& bytes)
{
    Protocol::Sync::CheckpointImage image;
    Protocol::Sync::readCheckpoint(bytes, image);
    if (bytes.size() < 16 || image.rowRecords[1].size() != image.rows || image.rows == 0)
        return;
    std::vector<std::uint8_t> input;
    Protocol::Sync::WireWriter writer {&input};
    writer.u8(image.alternateActive ? 1 : 0);
    writer.u16(image.rows);
    writer.u16(image.columns);
    for (const auto& records : image.rowRecords)
        for (const auto record : records)
            writer.u64(Protocol::Sync::rowHash(record));
    for (const auto section : image.sections)
        writer.u64(Protocol::Sync::xxh3Hash64(section.data(), section.size()));
    const auto sealed = Protocol::Sync::bytesOfID128(Protocol::Sync::digestOf(input));
    std::copy(sealed.begin(), sealed.end(), bytes.end() - 16);
}

inline const std::vector<std::uint8_t>& busyCheckpoint()
{
    static const std::vector<std::uint8_t> busy = [] {
        Testing::TestTerminal t(OSC::services(), 6, 24);
        feedBusyTerminal(t);
        return replicaCheckpointOf(*t);
    }();
    return busy;
}

// Modes 3 and 4: a replica that shows a checkpoint takes an update to it.
inline std::string updateViolation(std::uint8_t mode, std::span<const std::uint8_t> data)
{
    Testing::TestTerminal a(OSC::services(), 6, 24);
    Testing::TestTerminal b(OSC::services(), 6, 24);
    Protocol::Sync::ScreenPublisher publisher;
    Protocol::Sync::AttachmentBaseline shown, next;
    std::vector<std::uint8_t> picture, update;
    const auto cut = std::ranges::find(data, 0xFF);
    if (mode == 3) {
        a.feed(std::string(data.begin(), cut));
        if (!publisher.capture(*a) || !publisher.checkpoint(*a, 0, picture, shown))
            return {};
        a.feed(std::string(cut == data.end() ? cut : cut + 1, data.end()));
        if (!publisher.capture(*a) || !publisher.update(*a, shown, update, next))
            return {};
    } else {
        picture = busyCheckpoint();
        update.assign(data.begin(), data.end());
    }
    if (!Protocol::Sync::applyCheckpoint(*b, picture))
        return "a terminal's own checkpoint was refused";
    const std::vector<std::uint8_t> before = replicaCheckpointOf(*b);
    const std::vector<std::uint8_t> shownBefore = picture;
    const bool applied = Protocol::Sync::applyUpdate(*b, picture, update);
    const std::vector<std::uint8_t> after = replicaCheckpointOf(*b);
    if (mode == 3) {
        const std::vector<std::uint8_t> wanted = replicaCheckpointOf(*a);
        if (!applied)
            return "a terminal's own update was refused";
        if (after.size() != wanted.size() || !std::equal(after.begin() + 8, after.end(), wanted.begin() + 8))
            return "the replica after the update differs from the original";
    } else if (!applied && (after != before || picture != shownBefore)) {
        return "a refused update changed the replica";
    }
    b.feed("\x1b[2Jafter\r\n\x1b[3;3Hx\x1b[?1049l\x1b[Lz\x1b[@\x1b[10;1r\n\n\n");
    replicaCheckpointOf(*b);
    return {};
}

inline std::string checkpointViolation(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return {};
    const std::uint8_t mode = data[0];
    data = data.subspan(1);
    if (mode == 3 || mode == 4)
        return updateViolation(mode, data);
    std::vector<std::uint8_t> checkpoint;
    if (mode == 0) {
        Testing::TestTerminal a(OSC::services(), 8, 30);
        a.feed(std::string(data.begin(), data.end()));
        checkpoint = replicaCheckpointOf(*a);
        if (checkpoint.empty())
            return {};
    } else if (mode == 1) {
        checkpoint = busyCheckpoint();
        for (std::size_t k = 0; k + 2 < data.size(); k += 3) {
            const std::size_t offset = (data[k] | (data[k + 1] << 8)) % checkpoint.size();
            checkpoint[offset] ^= data[k + 2];
        }
        resealCheckpoint(checkpoint);
    } else {
        checkpoint.assign(data.begin(), data.end());
    }

    Testing::TestTerminal b(OSC::services(), 24, 80);
    b.feed("replica");
    const std::vector<std::uint8_t> before = replicaCheckpointOf(*b);
    const bool applied = Protocol::Sync::applyCheckpoint(*b, checkpoint);
    const std::vector<std::uint8_t> after = replicaCheckpointOf(*b);
    if (mode == 0) {
        if (!applied)
            return "a terminal's own checkpoint was refused";
        if (after.size() != checkpoint.size() || !std::equal(after.begin() + 8, after.end(), checkpoint.begin() + 8))
            return "the replica's checkpoint differs from the original's";
    } else if (!applied && after != before) {
        return "a refused checkpoint changed the replica";
    }
    // Whatever was accepted must carry on as a terminal.
    b.feed("\x1b[2Jafter\r\n\x1b[3;3Hx\x1b[?1049l\x1b[Lz\x1b[@\x1b[10;1r\n\n\n");
    replicaCheckpointOf(*b);
    return {};
}

} // namespace Halcyrune::ProtocolTest
