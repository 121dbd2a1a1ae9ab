#pragma once

// A terminal's state besides its rows, as seven byte sections: state that changes together shares a
// section, and each section gets its own hash. Every section is one walk over the terminal's fields
// driven by a visitor; the writer and the reader run the same walk, so both ends keep one order.

#include "codec/Wire.h"
#include "protocol/PaneDictionaries.h"
#include "text/Cell.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Halcyrune {
struct Terminal;
}

namespace Halcyrune::OSC {
struct Context;
}

namespace Halcyrune::Screen {
struct State;
}

namespace Halcyrune::RichText {
struct BlockStore;
struct Document;
} // namespace Halcyrune::RichText

namespace Halcyrune::Protocol::Sync {

// Publisher order; a checkpoint stores them in checkpointSectionOrder.
enum class Section : std::uint8_t {
    cursor = 0,
    modes = 1,
    colours = 2,
    screenStates = 3,
    terminalState = 4,
    contexts = 5,
    richText = 6,
};
inline constexpr int sectionCount = 7;
inline constexpr std::array<Section, sectionCount> checkpointSectionOrder {
    Section::modes, Section::colours,  Section::cursor,   Section::screenStates,
    Section::terminalState, Section::contexts, Section::richText,
};
// The order a refresh writes them in: the terminal state first, since it notes the current link.
inline constexpr std::array<Section, sectionCount> refreshSectionOrder {
    Section::terminalState, Section::modes,    Section::colours,  Section::cursor,
    Section::screenStates,  Section::contexts, Section::richText,
};

inline constexpr int modeByteCount = 57;
inline constexpr int terminalFactCount = 71;

// The mode-table slot of each of the mode bytes, in their order.
extern const std::array<std::uint8_t, modeByteCount> modeByteSlots;

enum class ModeFamily : std::uint8_t {
    none = 0, // terminal state that no mode number reports
    privateMode = 1,
    ansiMode = 2,
};

struct SlotMode {
    ModeFamily family = ModeFamily::none;
    std::uint32_t number = 0;
};

// The mode a mode-table slot carries; none for a slot no section carries.
SlotMode modeOfSlot(std::uint8_t slot);

void putTabStops(WireWriter& writer, const std::bitset<1024>& stops);
// The id, then the 18 fields in their key order.
void writeContext(WireWriter& writer, const OSC::Context& context);
// Every block's placement, primary screen's first, with its visible rectangles.
void writeRichTextBlock(WireWriter& writer, const RichText::BlockStore& store);
void writeDocument(WireWriter& writer, const RichText::Document& document);
// False for a document that is malformed or breaks the limits of a parsed one.
bool readDocument(WireReader& reader, RichText::Document& document);

// Appends one section. False when the status line's row record cannot be encoded.
bool writeSection(Section section, std::vector<std::uint8_t>& out, const Terminal& terminal,
                  PaneDictionaries& dictionaries);

// What a reader checks the sections' references against: the size the checkpoint announces, its
// pens, and whether a cell's link and text references name entries the checkpoint carries.
struct SectionContext {
    int rows = 0;
    int columns = 0;
    std::uint8_t activeScreen = 0;
    std::span<const Pen> pens;
    std::function<bool(std::uint16_t linkID)> knowsLink;
    std::function<bool(const Cell& cell)> knowsReferences;
};

// Reads one whole section into the terminal, field by field; false on any fault (what was read
// before the fault stays written, so callers read into a scratch terminal first).
bool readSection(Section section, std::span<const std::uint8_t> bytes, Terminal& terminal,
                 const SectionContext& context);

// The 71 terminal facts, each as a varint (the signed one zigzag), behind their byte length.
void writeTerminalFacts(WireWriter& writer, const Terminal& terminal);
// Reads the facts' bytes (without their length).
bool readTerminalFacts(std::span<const std::uint8_t> facts, Terminal& terminal);

} // namespace Halcyrune::Protocol::Sync
