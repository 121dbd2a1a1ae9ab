#pragma once

// One terminal's screens as the material of a checkpoint: the seven state sections with their hashes,
// the row records of both screens, the pane dictionaries those records refer to, and a few facts
// about the screen and the scrollback. capture brings it all up to date (re-encoding only changed
// rows); checkpoint writes it out as one self-contained image, which applyCheckpoint turns back into
// a replica terminal.

#include "protocol/ID128.h"
#include "protocol/PaneDictionaries.h"
#include "protocol/RowEncodingCache.h"
#include "protocol/ScreenSections.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::RichText {
struct BlockStore;
struct Document;
} // namespace Halcyrune::RichText

namespace Halcyrune::Protocol::Sync {

// What a checkpoint contained, for the attachment that holds it.
struct AttachmentBaseline {
    std::uint32_t epoch = 0;
    std::uint64_t pens = 0;
    std::uint64_t links = 0;
    std::uint64_t clusters = 0;
    std::uint8_t activeScreen = 0;
    std::uint32_t columns = 0;
    std::vector<std::uint64_t> primaryRowHashes;
    std::vector<std::uint64_t> alternateRowHashes;
    std::array<std::uint64_t, sectionCount> sectionHashes {};
    std::vector<std::uint32_t> blockSerials;
    // Hashes of the link table and run-text store as written, so that an update carries them only
    // when they changed.
    std::uint64_t linkTableHash = 0;
    std::uint64_t runTextHash = 0;
};

struct ScreenPublisher {
    PaneDictionaries dictionaries;
    RowEncodingCache primaryRows;
    RowEncodingCache alternateRows;
    std::array<std::vector<std::uint8_t>, sectionCount> sections; // publisher order
    std::array<std::uint64_t, sectionCount> sectionHashes {};
    std::uint8_t captured = 0;
    std::uint8_t activeScreen = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::uint32_t historyGeneration = 0;
    std::uint64_t historyEnd = 0;

    // Refreshes everything, rolling the dictionaries once when the refresh fails or they grew past
    // their limits. False without a grid or when the refresh fails after the roll.
    bool capture(const Terminal& terminal);
    // Both screens' rows, all seven sections written afresh, and the cluster hashes caught up.
    bool refreshScreens(const Terminal& terminal);
    // Appends a checkpoint of the last capture and fills the baseline. False, with both untouched,
    // before a capture or when the cluster pool no longer holds the hashed clusters.
    bool checkpoint(const Terminal& terminal, std::uint64_t recordValue, std::vector<std::uint8_t>& out,
                    AttachmentBaseline& baseline);
    // Appends the changes of the last capture against what `base` recorded (the picture the peer
    // shows) and fills `next` as a checkpoint would. False, with both untouched, before a capture or
    // when only a whole picture can carry the change: another dictionary epoch or size, or changed
    // rich-text blocks.
    bool update(const Terminal& terminal, const AttachmentBaseline& base, std::vector<std::uint8_t>& out,
                AttachmentBaseline& next);

private:
    void fillBaseline(const Terminal& terminal, AttachmentBaseline& baseline) const;
};

// The decoded checkpoint. The sections, row records and facts refer into the bytes it was read from.
struct CheckpointImage {
    std::uint64_t recordValue = 0;
    std::uint32_t epoch = 0;
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    bool alternateActive = false;
    std::array<std::span<const std::uint8_t>, sectionCount> sections; // publisher order
    std::vector<Pen> pens;
    std::vector<LinkDefinition> links;
    std::vector<std::vector<std::uint32_t>> clusters; // entry i has id i+1
    struct RunText {
        std::uint16_t id = 0;
        std::vector<std::uint32_t> codePoints;
    };
    bool runTextsPresent = false; // the store had entries, empty ones included
    std::vector<RunText> runTexts;
    std::vector<std::pair<std::uint32_t, std::unique_ptr<RichText::Document>>> documents; // by block serial
    std::array<std::vector<std::span<const std::uint8_t>>, 2> rowRecords; // active screen's first
    std::uint32_t historyGeneration = 0;
    std::uint64_t historyEnd = 0;
    std::span<const std::uint8_t> facts;
    ID128 digest;

    CheckpointImage();
    ~CheckpointImage();
    CheckpointImage(CheckpointImage&&) noexcept;
    CheckpointImage& operator=(CheckpointImage&&) noexcept;
};

// Reads the 17 header bytes. True when all were there, rows and columns are each 1 to 1024 and the
// active-screen byte is 0 or 1; a short header clears the reader's ok flag and zeroes what was not
// read.
bool readCheckpointHeader(WireReader& reader, CheckpointImage& image);
// The cell storage a reader of the checkpoint needs: columns x rows x 64 bytes; none for an invalid
// header.
std::optional<std::uint64_t> checkpointCellStorageBytes(std::span<const std::uint8_t> bytes);
// Decodes a whole checkpoint and checks its digest against its rows and sections.
bool readCheckpoint(std::span<const std::uint8_t> bytes, CheckpointImage& image);
// Rebuilds the terminal from a checkpoint: size, both screens' rows, pens, links, clusters and run
// texts under their ids, rich-text blocks, every section's state and the terminal facts. Nothing is
// trusted before it is checked: any fault refuses the whole checkpoint and leaves the terminal as it
// was. The caller holds the terminal's model lock.
bool applyCheckpoint(Terminal& terminal, std::span<const std::uint8_t> bytes);
// Applies an update's changes to a terminal that shows the checkpoint `shown`: the changes patch
// `shown` into the checkpoint they lead to, which is checked and applied as a whole. On success `shown`
// becomes that checkpoint; on any fault both stay as they were.
bool applyUpdate(Terminal& terminal, std::vector<std::uint8_t>& shown, std::span<const std::uint8_t> changes);

// The serials of all blocks of both screens, ascending.
std::vector<std::uint32_t> richTextSerials(const RichText::BlockStore& store);

} // namespace Halcyrune::Protocol::Sync
