/*
 * Turns a terminal's screen state into section bytes and back, with one set of templated walkers
 * serving both directions. writeSection and readSection build an EncodeVisit or DecodeVisit and
 * hand it to walkSection; the walker for that section passes fields to the visitor, which writes
 * them or reads them in place. The order of visits is therefore the wire layout, and moving or
 * adding a field changes both ends. V::decoding branches cover what differs, such as allocation
 * and cross-field checks. Rich-text documents have a separate writer and reader that must be kept
 * in step by hand.
 */
#include "protocol/ScreenSections.h"

#include "media/RichTextBlocks.h"
#include "media/RichTextTerminal.h"
#include "protocol/PaletteBlock.h"
#include "protocol/RowRecords.h"
#include "protocol/WireFields.h"
#include "vt/Charsets.h"
#include "vt/TabStops.h"
#include "vt/Terminal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace Halcyrune::Protocol::Sync {

// DecodeVisit::pen copies wire bytes straight over a Pen, so on a big-endian host any multi-byte
// member would come out with its bytes swapped.
static_assert(std::endian::native == std::endian::little, "pens travel as their little-endian bytes");

namespace {

using VT::ANSIMode;
using VT::PrivateMode;

using Pointer = Terminal::PointerReporting;

// A mode-table slot: the mode whose byte it carries, as the terminal stores it (an inverted mode
// travels inverted), and where the terminal keeps that byte.
struct ModeSlot {
    std::uint8_t slot = 0;
    SlotMode mode;
    // Exactly one of field and pointerField is set by the modeSlot overloads; in() tests field
    // first and dereferences pointerField otherwise, so a row with neither set must not be built.
    bool Terminal::* field = nullptr;
    bool Pointer::* pointerField = nullptr;

    // The constness of the terminal picks the overload: the writer walks a const Terminal and gets
    // a readable bool, the reader walks a mutable one and gets a bool it can store into. That lets
    // one loop in modeFields serve both.
    const bool& in(const Terminal& t) const { return field ? t.*field : t.pointer.*pointerField; }
    bool& in(Terminal& t) const { return field ? t.*field : t.pointer.*pointerField; }
};

// Slots whose byte is terminal state that no mode number reports.
enum class Unreported : std::uint8_t {
    // A single tag value, there only so that overload resolution reaches the slotModeOf that
    // returns an empty SlotMode.
    state,
};

// The enum type chooses the mode family, so a table row needs to name just the mode. The same
// number in the two families stays distinct.
constexpr SlotMode slotModeOf(PrivateMode mode) { return {ModeFamily::privateMode, VT::modeNumber(mode)}; }
constexpr SlotMode slotModeOf(ANSIMode mode) { return {ModeFamily::ansiMode, VT::modeNumber(mode)}; }
constexpr SlotMode slotModeOf(Unreported) { return {}; }

// The two modeSlot overloads differ in the class of the member pointer, so a row naming a Terminal
// member fills field and one naming a Pointer member fills pointerField, with the other left null.
template<typename Mode>
constexpr ModeSlot modeSlot(std::uint8_t slot, Mode mode, bool Terminal::* field)
{
    return {slot, slotModeOf(mode), field, nullptr};
}

template<typename Mode>
constexpr ModeSlot modeSlot(std::uint8_t slot, Mode mode, bool Pointer::* field)
{
    return {slot, slotModeOf(mode), nullptr, field};
}

// In slot order; the slots missing here are carried by no section.
constexpr ModeSlot modeSlots[] = {
    modeSlot(0, PrivateMode::DECTCEM, &Terminal::cursorVisible),
    modeSlot(1, PrivateMode::DECAWM, &Terminal::autowrapMode),
    modeSlot(2, PrivateMode::DECCKM, &Terminal::applicationCursorKeys),
    modeSlot(3, PrivateMode::DECNKM, &Terminal::keypadApplicationMode),
    modeSlot(4, PrivateMode::BracketedPaste, &Terminal::bracketedPaste),
    modeSlot(5, PrivateMode::DECPFF, &Terminal::printFormFeed),
    modeSlot(6, PrivateMode::DECPEX, &Terminal::printExtentScreen),
    modeSlot(7, ANSIMode::ERM, &Terminal::eraseMode),
    modeSlot(8, PrivateMode::MarginBell, &Terminal::marginBell),
    modeSlot(9, PrivateMode::DECNRCM, &Terminal::nationalReplacement),
    modeSlot(10, Unreported::state, &Terminal::statusNationalReplacement),
    modeSlot(11, PrivateMode::CursorBlink, &Terminal::cursorBlink),
    modeSlot(12, PrivateMode::AlternateScroll, &Terminal::alternateScroll),
    modeSlot(13, PrivateMode::FocusEvents, &Terminal::focusReporting),
    modeSlot(14, PrivateMode::AlternateScreenAllowed, &Terminal::alternateScreenAllowed),
    modeSlot(15, PrivateMode::SnapOnOutput, &Terminal::snapOnOutput),
    modeSlot(16, PrivateMode::SnapOnKey, &Terminal::snapOnKey),
    modeSlot(17, PrivateMode::PaletteUpdateReports, &Terminal::paletteUpdateReports),
    modeSlot(18, PrivateMode::DECOM, &Terminal::originMode),
    modeSlot(19, PrivateMode::ExtendedReverseWrap, &Terminal::extendedReverseWrap),
    modeSlot(20, PrivateMode::SelectToClipboard, &Terminal::selectToClipboard),
    modeSlot(21, PrivateMode::BellIsUrgent, &Terminal::bellIsUrgent),
    modeSlot(22, PrivateMode::PopOnBell, &Terminal::popOnBell),
    modeSlot(23, ANSIMode::KAM, &Terminal::keyboardLocked),
    modeSlot(24, ANSIMode::LNM, &Terminal::newLineMode),
    modeSlot(25, ANSIMode::SRM, &Terminal::sendReceive),
    modeSlot(26, ANSIMode::IRM, &Terminal::insertMode),
    modeSlot(27, PrivateMode::DECSCNM, &Terminal::reverseVideoMode),
    modeSlot(28, PrivateMode::SynchronizedOutput, &Terminal::synchronizedOutput),
    modeSlot(29, PrivateMode::DECANM, &Terminal::vt52Mode),
    modeSlot(30, Unreported::state, &Terminal::sgrReplacing),
    modeSlot(31, PrivateMode::DECSDM, &Terminal::sixelDisplayMode),
    modeSlot(32, PrivateMode::DECNCSM, &Terminal::clearOnColumnChange),
    modeSlot(33, PrivateMode::DECCOLM, &Terminal::columnMode132),
    modeSlot(35, PrivateMode::DECLRMM, &Terminal::leftRightMarginMode),
    modeSlot(40, PrivateMode::X10Mouse, &Pointer::mouseX10),
    modeSlot(41, PrivateMode::NormalMouse, &Pointer::mouseNormal),
    modeSlot(42, PrivateMode::SGRMouse, &Pointer::mouseSGR),
    modeSlot(43, PrivateMode::ButtonEventMouse, &Pointer::mouseButtonEvent),
    modeSlot(44, PrivateMode::AnyEventMouse, &Pointer::mouseAnyEvent),
    modeSlot(45, PrivateMode::UTF8Mouse, &Pointer::mouseUTF8),
    modeSlot(46, PrivateMode::URXVTMouse, &Pointer::mouseURXVT),
    modeSlot(47, PrivateMode::SGRPixelMouse, &Pointer::mouseSGRPixels),
    modeSlot(48, PrivateMode::RelativePointer, &Pointer::mode7403),
    modeSlot(49, PrivateMode::HiliteMouse, &Pointer::mouseHilite),
    modeSlot(50, Unreported::state, &Terminal::vt52GraphicsMode),
    modeSlot(68, Unreported::state, &Terminal::rightToLeftMode),
    modeSlot(77, PrivateMode::ReverseWrap, &Terminal::reverseWrap),
    modeSlot(78, PrivateMode::DECSCLM, &Terminal::smoothScroll),
    modeSlot(79, PrivateMode::DECARM, &Terminal::autoRepeat),
    modeSlot(80, Unreported::state, &Terminal::passwordPromptAnnounced),
    modeSlot(81, PrivateMode::DECBKM, &Terminal::backarrowSendsBackspace),
    modeSlot(82, PrivateMode::MetaSendsEscape, &Terminal::metaSendsEscape),
    modeSlot(83, PrivateMode::AltSendsEscape, &Terminal::altSendsEscape),
    modeSlot(84, PrivateMode::MetaSetsEighthBit, &Terminal::metaSetsEighthBit),
    modeSlot(85, PrivateMode::DeleteSendsDEL, &Terminal::deleteSendsDEL),
    modeSlot(89, PrivateMode::GraphemeClustering, &Terminal::graphemeClustering),
    modeSlot(90, PrivateMode::FontShifting, &Terminal::fontShifting),
    modeSlot(91, PrivateMode::KeepClipboard, &Terminal::keepClipboard),
    modeSlot(92, PrivateMode::InBandResize, &Terminal::inBandResizeReports),
    modeSlot(93, PrivateMode::FullscreenContent, &Terminal::fullscreenContentMode),
    modeSlot(94, PrivateMode::Allow80To132, &Terminal::allow80To132),
    modeSlot(95, PrivateMode::DECECM, &Terminal::eraseColorMode),
    modeSlot(96, PrivateMode::PrivateColorRegisters, &Terminal::privateColorRegisters),
    modeSlot(97, PrivateMode::SixelCursorRight, &Terminal::sixelCursorRight),
    modeSlot(98, PrivateMode::ReflowOnResize, &Terminal::reflowOnResize),
    modeSlot(99, PrivateMode::AmbiguousWidthReports, &Terminal::announceAmbiguousWidth),
    modeSlot(100, PrivateMode::Mode77096, &Terminal::mode77096),
};

// Requires strictly rising slot numbers, so it rejects equal neighbours as well as swapped ones.
// Checking neighbours is enough to rule out a repeat anywhere in the table.
constexpr bool risingSlots()
{
    for (std::size_t k = 1; k < std::size(modeSlots); ++k)
        if (modeSlots[k - 1].slot >= modeSlots[k].slot)
            return false;
    return true;
}
// A slot out of order or named twice would put two modes in one byte.
static_assert(risingSlots());

// A linear search that also runs at compile time for the static_assert below. Slots in the table's
// gaps, such as 34 or 36 to 39, give null, so a caller with an arbitrary slot must test the
// result.
constexpr const ModeSlot* slotRow(std::uint8_t slot)
{
    for (const ModeSlot& row : modeSlots)
        if (row.slot == slot)
            return &row;
    return nullptr;
}

// The further mode-table slots of the modes section's last item, in their order; the mode bytes
// at its head are the other slots, in slot order.
constexpr std::uint8_t furtherModeSlots[] = {11, 12, 8, 9, 10, 5, 6, 7, 20, 21, 22};
// modeFields dereferences slotRow's result for these slots without a null test, and this check is
// what makes that valid.
static_assert(std::ranges::all_of(furtherModeSlots, [](std::uint8_t slot) { return slotRow(slot) != nullptr; }));

// Splits the table in two: a slot listed in furtherModeSlots travels at the tail of the modes
// section, any other one at its head. modeFields and modeByteSlotsOfTable both use this test,
// which keeps the published slot list equal to what is written.
constexpr bool isFurtherSlot(std::uint8_t slot)
{
    return std::ranges::find(furtherModeSlots, slot) != std::end(furtherModeSlots);
}

constexpr std::array<std::uint8_t, modeByteCount> modeByteSlotsOfTable()
{
    // Ties modeByteCount to the table: 68 rows less the 11 further slots leaves 57 head bytes.
    // Adding a mode row means changing modeByteCount or furtherModeSlots too, otherwise the array
    // below would be left short or overrun.
    static_assert(std::size(modeSlots) == modeByteCount + std::size(furtherModeSlots));
    std::array<std::uint8_t, modeByteCount> slots {};
    std::size_t next = 0;
    for (const ModeSlot& row : modeSlots)
        if (!isFurtherSlot(row.slot))
            slots[next++] = row.slot;
    return slots;
}

} // namespace

// Tells which slot each head byte of the modes section carries. The indexes do not equal the slot
// numbers throughout: index 4 holds slot 4, but index 5 holds slot 13, because slots 5 to 12
// travel at the tail.
const std::array<std::uint8_t, modeByteCount> modeByteSlots = modeByteSlotsOfTable();

// An empty SlotMode comes back both for a slot that is not in the table and for one whose state no
// mode number reports, so the result alone cannot tell the two apart.
SlotMode modeOfSlot(std::uint8_t slot)
{
    const ModeSlot* row = slotRow(slot);
    return row ? row->mode : SlotMode {};
}

namespace {

// Writes each visited field.
struct EncodeVisit : FieldWriter {
    // writeSection fills these members by position in a braced list, so their order here matters.
    // The names rows, columns and activeScreen match those of DecodeVisit because the shared
    // walkers compute their ranges from them in both directions.
    int rows = 0;
    int columns = 0;
    std::uint8_t activeScreen = 0;
    const Terminal* terminal = nullptr;
    PaneDictionaries* dictionaries = nullptr;
    // Set when something cannot be encoded at all, which here is the status line's row record.
    // Walkers test ok() before going on, and writeSection returns it to its caller.
    bool failed = false;

    // A signed 32-bit value kept as its 32 bits.
    void bits(const std::int32_t& value) { writer.varint(static_cast<std::uint32_t>(value)); }
    // The overloads from here on take const references, since the writer walks a const Terminal;
    // DecodeVisit has the same names with mutable references.
    void pen(const Pen& value) { writePen(writer, value); }
    void text(const FallibleString& value) { writer.utf8(value.view()); }
    void charset(const std::int32_t& value) { writer.svarint(value); }
    bool ok() const { return !failed; }
};

// Reads each visited field, refusing a value beyond its field's range.
struct DecodeVisit : FieldReader {
    // readSection takes these from the SectionContext rather than from the terminal, so the
    // context has to describe the grid the bytes were written for. They are the limits against
    // which columns and rows are refused.
    int rows = 0;
    int columns = 0;
    std::uint8_t activeScreen = 0;
    const SectionContext* context = nullptr;

    // Undoes the writer's cast: -1 travels as 4294967295 and converts back to -1. Any 32-bit
    // pattern is a valid value here, so there is no range to check beyond the width.
    void bits(std::int32_t& value)
    {
        std::uint32_t read = 0;
        var(read);
        value = static_cast<std::int32_t>(read);
    }
    void pen(Pen& value)
    {
        // The size is tested before the copy because memcpy reads directly from the input buffer
        // and does no bounds check of its own. On failure the pen keeps its former value.
        if (reader.remaining() < sizeof(Pen) || !reader.ok) {
            fail();
            return;
        }
        std::memcpy(static_cast<void*>(&value), reader.data + reader.position, sizeof(Pen));
        reader.position += sizeof(Pen);
    }
    // Takes a length-prefixed run and returns a view into the input buffer, not a copy, so the
    // view is valid only as long as that buffer. A failure gives an empty span, which looks like a
    // run of length zero; callers have to check for failure or for the size they expect.
    std::span<const std::uint8_t> bytes()
    {
        const std::uint64_t length = reader.varint();
        // Comparing the length with what remains, before it is added to the position, keeps a huge
        // length from wrapping the position or reaching past the input.
        if (!reader.ok || length > reader.remaining()) {
            fail();
            return {};
        }
        const std::span<const std::uint8_t> taken(reader.data + reader.position, length);
        reader.position += length;
        return taken;
    }
    void text(FallibleString& value)
    {
        const std::span<const std::uint8_t> taken = bytes();
        // Running out of memory while storing the text counts as a failed read, just as malformed
        // bytes do.
        if (reader.ok && !value.tryAssign({reinterpret_cast<const char*>(taken.data()), taken.size()}))
            fail();
    }
    void charset(std::int32_t& value)
    {
        // zig admits everything from 0 to softFont, which is wider than the valid set. The second
        // test closes the gap between lastISORightHalf and softFont, leaving softFont itself as
        // the one accepted value above the ISO sets.
        zig(value, 0, VT::Charset::softFont);
        if (value > VT::Charset::lastISORightHalf && value != VT::Charset::softFont)
            fail();
    }
};

// Section 1: the active screen's cursor and the cursor style.
template<typename V, typename T>
void cursorFields(V& v, T& t, std::uint8_t active)
{
    // These three fields of the active screen also travel in the screenStates section through
    // screenStateFields, so reading either section sets them.
    auto& state = t.screens[active];
    v.zig(state.cursorColumn, 0, v.columns - 1);
    v.zig(state.cursorRow, 0, v.rows - 1);
    v.raw(state.pendingWrap, 1);
    v.var(t.cursorStyle, 6);
}

template<typename V, typename T>
void modeFields(V& v, T& t)
{
    // One byte for each slot not in furtherModeSlots, in table order. This loop has to visit the
    // same rows as modeByteSlotsOfTable, whose array describes these bytes to other code.
    for (const ModeSlot& row : modeSlots)
        if (!isFurtherSlot(row.slot))
            v.raw(row.in(t));

    v.var(t.attributeChangeExtent, 1);
    v.var(t.syncEndCount);
    v.zig(t.lineLimit, 0, 1024);
    v.zig(t.stringStartColumn, 0, 1024);
    v.zig(t.marginBellColumn, -1024, 1024);
    v.zig(t.lastTriggerRow, -1, 1024);
    v.var(t.cursorHideCount);
    v.raw(t.autoPrintMode);

    // The order inside this list is the order on the wire. Inserting or swapping a flag shifts the
    // bytes that follow, and as each one is just a byte the reader could not notice the mismatch.
    for (auto* flag : {&t.marginBellArmed, &t.reversedImplicitMovement, &t.showScrollbar,
                       &t.alternateTextColorUnderline, &t.fastScroll, &t.numLockModifiers, &t.keepSelection,
                       &t.autoResize, &t.passwordDetect, &t.moreFix, &t.graphicExpandedPrint,
                       &t.horizontalCursorCoupling, &t.verticalCouplingOff, &t.pageCouplingOff, &t.keyboardUsage,
                       &t.keyPositionMode, &t.rightToLeftCopy, &t.displayIdleEnabled, &t.readlineButton1,
                       &t.readlineButton2, &t.readlineButton3})
        v.raw(*flag);

    v.var(t.functionKeyMode, 6);
    // The bound is the numeric value of legacy7, so an emulation numbered above it would be
    // refused on reading until this bound is raised. The other enum fields with a named last value
    // work the same way.
    v.var(t.parser.emulation, static_cast<std::uint64_t>(VT::Emulation::legacy7));
    v.var(t.operatingLevel);
    v.var(t.userPreferredSupplemental, 1);
    v.raw(t.checksumFlags);
    for (auto& flags : t.keys.kittyKeyboardFlags)
        v.var(flags);
    // Every stack slot travels, whatever the depth, so the count of values is fixed by the array's
    // size. The depths follow, each limited to kittyKeyboardStackDepth.
    for (auto& stack : t.keys.kittyKeyboardStack)
        for (auto& flags : stack)
            v.var(flags);
    for (auto& depth : t.keys.kittyKeyboardDepth)
        v.var(depth, VT::kittyKeyboardStackDepth);
    for (auto& option : t.keys.modifierKeyOptions)
        v.var(option);
    for (auto& option : t.keys.keyFormatOptions)
        v.var(option);
    v.raw(t.linuxKeyMode);
    v.var(t.keys.modifierFunctionTwoKeys);
    v.var(t.keys.modifierFunctionThreeKeys);

    for (auto& number : t.savedModeNumbers)
        v.var(number);
    for (auto& state : t.savedModeStates)
        v.raw(state);

    v.var(t.titles.titleModes, 15);
    v.var(t.sgrStackDepth);
    // All the masks come first and then all the pens, not mask and pen in pairs, and again for
    // each slot in the array regardless of sgrStackDepth.
    for (auto& slot : t.sgrStack)
        v.var(slot.mask);
    for (auto& slot : t.sgrStack)
        v.pen(slot.pen);

    for (auto& color : t.normalTextColors)
        v.var(color);
    for (auto& color : t.alternateTextColors)
        v.var(color);
    v.var(t.mode7400, static_cast<std::uint64_t>(VT::Mode7400State::reset));
    // These bytes close the mode table in the order of furtherModeSlots, which is not slot order:
    // 11 and 12 come before 8. Reordering that array changes the wire layout.
    for (const std::uint8_t slot : furtherModeSlots)
        v.raw(slotRow(slot)->in(t));
    for (auto* flag : {&t.readlineQuoting, &t.readlineNewlinePaste, &t.clipboardPasteEvents})
        v.raw(*flag);
}

template<typename V, typename Color>
void rgbFields(V& v, Color& color)
{
    v.var(color.red);
    v.var(color.green);
    v.var(color.blue);
}

// A palette against its reference: written as its differences, read back over a copy of it.
template<typename V, typename P>
void paletteFields(V& v, P& palette, const TermPalette& reference)
{
    // The copy must come first, since readPalette is given only the differences and leaves the
    // rest as it finds it. The reader therefore needs the very reference the writer compared
    // against.
    if constexpr (V::decoding) {
        palette = reference;
        if (!readPalette(v.reader, palette))
            v.fail();
    } else {
        putPalette(v.writer, palette, reference);
    }
}

template<typename V, typename Slot>
void colorStackSlotFields(V& v, Slot& slot, const TermPalette& reference)
{
    paletteFields(v, slot.palette, reference);
    for (auto* color : {&slot.selectionBackground, &slot.selectionForeground, &slot.pointerForeground,
                        &slot.pointerBackground, &slot.tektronixForeground, &slot.tektronixBackground,
                        &slot.tektronixCursor, &slot.cursorTextColor})
        rgbFields(v, *color);
    for (auto* set : {&slot.selectionBackgroundSet, &slot.selectionForegroundSet, &slot.pointerForegroundSet,
                      &slot.pointerBackgroundSet, &slot.tektronixForegroundSet, &slot.tektronixBackgroundSet,
                      &slot.tektronixCursorSet, &slot.cursorTextColorSet})
        v.raw(*set);
}

template<typename V, typename T>
void colourFields(V& v, T& t)
{
    // This starting reference is not sent; each end seeds its own. If seedDefaults gave different
    // colours on the two ends, the palette entries that were not sent would decode to different
    // colours.
    TermPalette defaults;
    defaults.seedDefaults();
    paletteFields(v, t.palette, defaults);
    // The references form a chain: the palette against the defaults, the base palette against the
    // palette just read, and each stack slot against the base palette. Reading them in another
    // order would apply differences to a stale reference.
    paletteFields(v, t.basePalette, t.palette);
    for (auto* color : {&t.selectionBackground, &t.selectionForeground, &t.cursorTextColor, &t.pointerForeground,
                        &t.pointerBackground, &t.tektronixForeground, &t.tektronixBackground, &t.tektronixCursor,
                        &t.configuredTektronixForeground, &t.configuredTektronixBackground})
        rgbFields(v, *color);
    for (auto* set : {&t.selectionBackgroundSet, &t.selectionForegroundSet, &t.cursorTextColorSet,
                      &t.pointerForegroundSet, &t.pointerBackgroundSet, &t.tektronixForegroundSet,
                      &t.tektronixBackgroundSet, &t.tektronixCursorSet, &t.tektronixColorsConfigured})
        v.raw(*set);

    // Without an allocated stack the mask is sent as 0, whatever the terminal's own mask says, so
    // the reader expects no slots. A mask of 5 means slots 0 and 2 follow, in that order.
    std::uint16_t mask = t.colorStack ? t.colorStackFilledMask : 0;
    v.var(mask, 0x3FF);
    v.var(t.colorStackDepth, VT::colorStackSlots);
    v.var(t.colorStackHighWater, VT::colorStackSlots);
    if constexpr (V::decoding) {
        t.colorStackFilledMask = mask;
        // The stack is allocated only when a slot will be filled, and one that exists already is
        // reused. It has to be in place before the loop below, which indexes it for each bit in
        // the mask.
        if (mask != 0 && !t.colorStack) {
            t.colorStack.reset(new (std::nothrow) VT::ColorStackSlot[VT::colorStackSlots]);
            if (!t.colorStack) {
                v.fail();
                return;
            }
        }
    }
    // The ok() test keeps a refused mask or depth from leading into slots, and stops the loop at
    // the first slot that fails.
    for (int k = 0; k < VT::colorStackSlots && v.ok(); ++k)
        if (mask & (1u << k))
            colorStackSlotFields(v, t.colorStack[k], t.basePalette);
}

// One screen's cursor record; its row-metadata views belong to the grid and do not travel.
template<typename V, typename S>
void screenStateFields(V& v, S& state)
{
    // The last valid indexes, not the sizes: a grid of 80 columns and 24 rows accepts columns 0 to
    // 79 and rows 0 to 23.
    const int lastRow = v.rows - 1;
    const int lastColumn = v.columns - 1;
    v.zig(state.cursorColumn, 0, lastColumn);
    v.zig(state.cursorRow, 0, lastRow);
    v.zig(state.marginTop, 0, lastRow);
    v.zig(state.marginBottom, 0, lastRow);
    v.zig(state.marginLeft, 0, lastColumn);
    v.zig(state.marginRight, 0, lastColumn);
    // All remembered margins travel, including unused ones, so stale entries must also lie within
    // the columns. The count that follows says how many are in use and is bounded by the number of
    // slots.
    for (auto& margins : state.rememberedMargins)
        for (auto& margin : margins)
            v.zig(margin, 0, lastColumn);
    v.zig(state.rememberedMarginCount, 0, Screen::State::rememberedMarginSlots);
    v.pen(state.pen);
    v.zig(state.savedColumn, 0, lastColumn);
    v.zig(state.savedRow, 0, lastRow);
    v.pen(state.savedPen);
    v.zig(state.savedGL, 0, 3);
    v.zig(state.savedGR, 0, 3);
    for (auto& set : state.savedCharsets)
        v.charset(set);
    v.zig(state.savedSingleShift, 0, 3);
    v.raw(state.savedAutowrap, 1);
    v.raw(state.savedOriginMode, 1);
    v.raw(state.savedPendingWrap, 1);
    v.zig(state.savedMarginTop, 0, lastRow);
    v.zig(state.savedMarginBottom, 0, lastRow);
    v.raw(state.hasSavedCursor, 1);
    v.raw(state.pendingWrap, 1);
    // Each margin passed its own range already, but a pair can still be reversed, such as top 10
    // with bottom 5. Only the two together show that, so it is tested once both have been read.
    if constexpr (V::decoding)
        if (state.marginTop > state.marginBottom || state.marginLeft > state.marginRight)
            v.fail();
}

// A stop set of 1024 columns: the columns with a stop, as differences, each with the byte 1.
template<typename V, typename Stops>
void tabStopFields(V& v, Stops& stops)
{
    if constexpr (V::decoding) {
        stops.reset();
        std::uint64_t count = v.reader.varint();
        // No set can hold more stops than it has columns, so a larger count is refused before the
        // loop starts.
        if (count > stops.size())
            v.fail();
        std::uint64_t column = 0;
        for (std::uint64_t k = 0; k < count && v.ok(); ++k) {
            const std::uint64_t step = v.reader.varint();
            column += step;
            // The first step may be 0, meaning a stop in column 0, but a later step of 0 would
            // name the same column twice. The column is checked against the size before stops.set
            // uses it, and the byte after each step has to be 1.
            if ((k > 0 && step == 0) || column >= stops.size() || v.reader.u8() != 1) {
                v.fail();
                break;
            }
            stops.set(column);
        }
    } else {
        putTabStops(v.writer, stops);
    }
}

// Entries as their differences from a reference: the count of differing entries, then per entry its
// index difference from the previous one and its value. The reader starts from the reference.
template<typename V, typename At, typename ReferenceAt>
void differenceFields(V& v, std::uint64_t length, At at, ReferenceAt referenceAt, std::uint64_t most)
{
    // Worked example with a reference of zeros: the entries 0, 5, 0, 7 are written as count 2,
    // then 1 and 5, then 2 and 7. Reading adds the steps to reach index 1 and index 3. Entries not
    // named keep what the caller put there, so the caller must load the reference first.
    if constexpr (V::decoding) {
        const std::uint64_t count = v.reader.varint();
        if (count > length)
            v.fail();
        std::uint64_t index = 0;
        for (std::uint64_t k = 0; k < count && v.ok(); ++k) {
            const std::uint64_t step = v.reader.varint();
            index += step;
            const std::uint64_t value = v.reader.varint();
            // The order of these tests matters: index is compared with length before referenceAt
            // uses it, so a bad index is not looked up. A value above most is refused so that the
            // cast below cannot cut it down. A value equal to the reference is refused because the
            // writer skips such entries.
            if ((k > 0 && step == 0) || index >= length || value > most || value == std::uint64_t {referenceAt(index)}) {
                v.fail();
                break;
            }
            at(index) = static_cast<std::remove_reference_t<decltype(at(index))>>(value);
        }
    } else {
        std::uint64_t count = 0;
        // The count has to precede the entries, so the differences are counted in one pass and
        // written in a second. Both passes must use the same comparison or the count would not
        // match what follows.
        for (std::uint64_t index = 0; index < length; ++index)
            count += std::uint64_t {at(index)} != std::uint64_t {referenceAt(index)} ? 1 : 0;
        v.writer.varint(count);
        std::uint64_t previous = 0;
        for (std::uint64_t index = 0; index < length; ++index) {
            if (std::uint64_t {at(index)} == std::uint64_t {referenceAt(index)})
                continue;
            v.writer.varint(index - previous);
            v.writer.varint(at(index));
            // Updated only for entries that were written, so the next step spans the equal ones
            // skipped between them.
            previous = index;
        }
    }
}

// A per-column list of 1024 entries, or none, against zero.
template<typename V, typename List>
void sparseFields(V& v, List& list, std::uint64_t most)
{
    constexpr std::uint64_t length = 1024;
    constexpr auto zero = [](std::uint64_t) { return std::uint64_t {0}; };
    if constexpr (V::decoding) {
        list = {};
        // Peeks at the count to avoid allocating for nothing: a count of 0 leaves the list empty.
        // Otherwise the saved reader is put back, so that differenceFields can read the same count
        // again over a list of 1024 entries.
        const WireReader start = v.reader;
        if (v.reader.varint() == 0 || !v.ok())
            return;
        v.reader = start;
        if (!list.tryResize(length)) {
            v.fail();
            return;
        }
    }
    // On writing, an empty list has length 0 and gives a count of 0. A list of 1024 zeros gives
    // the same byte, so it comes back as an empty list.
    differenceFields(v, list.size(), [&](std::uint64_t i) -> auto& { return list[i]; }, zero, most);
}

// The registers a fresh terminal starts with.
const std::uint8_t* defaultSixelRegisters()
{
    // Builds a whole Terminal once, on first use, just to copy its registers, and keeps the bytes
    // for the life of the process. The array's 768 bytes have to match sizeof sixelColorRegisters,
    // because sixelRegisterFields copies and indexes by that size.
    static const std::array<std::uint8_t, 768> defaults = [] {
        std::array<std::uint8_t, 768> bytes {};
        const auto fresh = std::make_unique<Terminal>(TerminalInitialization::keepBuffers);
        std::memcpy(bytes.data(), fresh->sixelColorRegisters, bytes.size());
        return bytes;
    }();
    return defaults.data();
}

template<typename V, typename T>
void sixelRegisterFields(V& v, T& t)
{
    const std::uint8_t* defaults = defaultSixelRegisters();
    auto* registers = &t.sixelColorRegisters[0][0];
    constexpr std::uint64_t size = sizeof t.sixelColorRegisters;
    // Starts from the defaults because differenceFields stores only the registers that differ and
    // does not touch the others.
    if constexpr (V::decoding)
        std::memcpy(registers, defaults, size);
    differenceFields(v, size, [&](std::uint64_t i) -> auto& { return registers[i]; },
                     [&](std::uint64_t i) { return defaults[i]; }, 255);
}

constexpr int softFontGlyphs = 96;
// A glyph travels as its in-memory bytes, so this size is part of the format and the reader
// refuses any other.
constexpr std::uint64_t softFontGlyphBytes = sizeof(VT::SoftFont::glyphs[0]);

template<typename V, typename T>
void softFontFields(V& v, T& t)
{
    // When reading, this first value is simply overwritten by the byte from the wire, which then
    // decides whether a font follows.
    std::uint8_t present = t.softFont ? 1 : 0;
    v.raw(present, 1);
    if (!present || !v.ok())
        return;
    // An existing font object is reused but reset, so glyphs the sender did not list end up
    // undefined instead of surviving from the former font.
    if constexpr (V::decoding) {
        if (!t.softFont)
            t.softFont.reset(new (std::nothrow) VT::SoftFont);
        if (!t.softFont) {
            v.fail();
            return;
        }
        *t.softFont = VT::SoftFont {};
    }
    auto& font = *t.softFont;
    v.raw(font.loaded, 1);
    v.var(font.is96, 1);
    v.var(font.intermediate);
    v.var(font.final);
    v.var(font.cellWidth, 16);
    v.var(font.cellHeight, 24);
    v.zig(font.serial, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if constexpr (V::decoding) {
        const std::uint64_t count = v.reader.varint();
        if (count > softFontGlyphs)
            v.fail();
        for (std::uint64_t k = 0; k < count && v.ok(); ++k) {
            const std::uint16_t code = v.reader.u16();
            const std::span<const std::uint8_t> glyph = v.bytes();
            // The code is checked before it indexes glyphs and defined, and the size before memcpy
            // copies a fixed number of bytes from the view. A failed v.bytes() gives an empty view
            // and is caught by the same size test.
            if (code >= softFontGlyphs || glyph.size() != softFontGlyphBytes) {
                v.fail();
                break;
            }
            std::memcpy(font.glyphs[code], glyph.data(), softFontGlyphBytes);
            font.defined[code] = 1;
        }
    } else {
        // Only defined glyphs are sent, each with its code, so a font with three glyphs costs
        // three records instead of 96.
        std::uint64_t count = 0;
        for (const std::uint8_t defined : font.defined)
            count += defined ? 1 : 0;
        v.writer.varint(count);
        for (int code = 0; code < softFontGlyphs; ++code) {
            if (!font.defined[code])
                continue;
            v.writer.u16(static_cast<std::uint16_t>(code));
            v.writer.varint(softFontGlyphBytes);
            v.writer.bytes({reinterpret_cast<const std::uint8_t*>(font.glyphs[code]), softFontGlyphBytes});
        }
    }
}

template<typename V, typename T>
void textSizeFields(V& v, T& t)
{
    auto& table = t.textSizes;
    // Packs the in-use flags into two bytes: slots 0 and 9 give 0x0201, sent as low 0x01 and high
    // 0x02. When reading, the packed value is computed from the old table but then replaced by the
    // bytes read into low and high. The 0x7F limit leaves 15 usable bits.
    std::uint16_t inUse = 0;
    for (int k = 0; k < TextSizeTable::slotCount; ++k)
        inUse |= table.inUse[k] ? static_cast<std::uint16_t>(1u << k) : 0;
    std::uint8_t low = static_cast<std::uint8_t>(inUse);
    std::uint8_t high = static_cast<std::uint8_t>(inUse >> 8);
    v.raw(low);
    v.raw(high, 0x7F);
    // Every entry travels, in use or not, so the length does not depend on the in-use bits.
    for (int k = 0; k < TextSizeTable::slotCount; ++k) {
        auto& sized = table.entries[k];
        v.raw(sized.scale, 7);
        v.raw(sized.width, 7);
        v.raw(sized.numerator);
        v.raw(sized.denominator);
        v.raw(sized.verticalAlign, 2);
        v.raw(sized.horizontalAlign, 3);
        // Two flags share a byte, textRun as bit 1 and proportional as bit 0: a text run that is
        // not proportional gives 2. Reading replaces flags and unpacks it below.
        std::uint8_t flags = static_cast<std::uint8_t>((sized.textRun ? 2 : 0) | (sized.proportional ? 1 : 0));
        v.raw(flags, 3);
        v.le16(sized.cells);
        v.le16(sized.placedCells);
        v.raw(sized.continues, 1);
        if constexpr (V::decoding) {
            sized.proportional = flags & 1;
            sized.textRun = (flags >> 1) & 1;
            // Restores slot k's flag from the two bytes read before the loop. A slot in use with
            // scale 0 is refused, while an unused slot may hold 0.
            table.inUse[k] = ((low | (high << 8)) >> k) & 1;
            if (table.inUse[k] && sized.scale == 0)
                v.fail();
        }
    }
}

// The host-writable status line's row: its 1024 cells as a row record, then its cursor column.
template<typename V, typename T>
void statusLineFields(V& v, T& t)
{
    constexpr int statusCells = 1024;
    v.var(t.statusDisplayType, static_cast<std::uint64_t>(VT::StatusDisplay::hostWritable));
    std::uint8_t present = t.statusRow ? 1 : 0;
    v.raw(present, 1);
    if constexpr (V::decoding) {
        if (!present) {
            t.statusRow.reset();
            // statusRowCells points into statusRow's buffer, so it is cleared together with it and
            // set again below once a row exists.
            t.statusRowCells = nullptr;
        } else {
            // The record is taken off the input as a whole, so decodeRowRecord sees only its own
            // bytes. Failure of this read is checked after the allocation, together with a failed
            // allocation.
            const std::span<const std::uint8_t> record = v.bytes();
            if (!t.statusRow)
                t.statusRow.reset(new (std::nothrow) Cell[statusCells]);
            if (!v.ok() || !t.statusRow) {
                v.fail();
                return;
            }
            t.statusRowCells = t.statusRow.get();
            const std::span<Cell> cells(t.statusRow.get(), statusCells);
            const auto attributes = decodeRowRecord(record, v.context->pens, cells);
            // The writer encodes this row with default attributes, so a record with any others is
            // refused.
            if (!attributes || *attributes != RowAttributes {})
                v.fail();
            // The cells may refer to things defined outside this record, and a reference the
            // context does not know fails the section.
            for (const Cell& cell : cells)
                if (!v.context->knowsReferences(cell)) {
                    v.fail();
                    break;
                }
        }
    } else if (present) {
        // The record is built in a separate vector because its length has to be written ahead of
        // it. Encoding also goes through the dictionaries, and a failure there ends the section
        // through the failed flag.
        std::vector<std::uint8_t> record;
        if (!encodeRowRecord(t, {t.statusRow.get(), statusCells}, {}, *v.dictionaries, RunTextDefinitions::carried,
                             record)) {
            v.failed = true;
            return;
        }
        v.writer.varint(record.size());
        v.writer.bytes(record);
    }
    v.zig(t.statusColumn, 0, statusCells - 1);
    v.raw(t.statusLineActive);
    // The line can be active only while its type is hostWritable; both values are valid alone, so
    // the combination is checked after both are read.
    if constexpr (V::decoding)
        if (t.statusLineActive && t.statusDisplayType != VT::StatusDisplay::hostWritable)
            v.fail();
}

template<typename V, typename T>
void terminalStateFields(V& v, T& t)
{
    for (auto& set : t.charsets)
        v.charset(set);
    v.zig(t.glSet, 0, 3);
    v.zig(t.grSet, 0, 3);
    v.zig(t.singleShift, 0, 3);

    v.var(t.activeLinkID);
    // The two directions depend on each other here: the writer notes the link in the dictionaries,
    // and the reader accepts a nonzero id only if its context already knows that link. The id 0
    // means no link and needs no entry.
    if constexpr (V::decoding) {
        if (t.activeLinkID != 0 && !v.context->knowsLink(t.activeLinkID))
            v.fail();
    } else {
        v.dictionaries->noteLink(t, t.activeLinkID);
    }

    v.text(t.titles.windowTitle);
    v.text(t.titles.iconName);
    for (auto& title : t.titles.stackWindow)
        v.text(title);
    for (auto& title : t.titles.stackIcon)
        v.text(title);
    v.var(t.titles.stackDepth, VT::Titles::stackSlots);
    v.var(t.titles.stackWindowMask, 0x3FF);
    v.var(t.titles.stackIconMask, 0x3FF);

    v.raw(t.promptSeen);
    // Bounded by the width in the visitor, like the cursor columns, so this section also has to be
    // read with the right column count.
    v.zig(t.lineHome, 0, v.columns - 1);
    sixelRegisterFields(v, t);
    tabStopFields(v, t.tabStops);
    sparseFields(v, t.tabAlignments, static_cast<std::uint64_t>(VT::TabAlignment::onCharacter));
    sparseFields(v, t.tabAlignCharacters, 0x10FFFF);
    tabStopFields(v, t.verticalTabStops);
    softFontFields(v, t);
    textSizeFields(v, t);
    statusLineFields(v, t);
}

template<typename V, typename C>
void contextFields(V& v, C& context)
{
    v.text(context.id);
    for (auto& field : context.fields)
        v.text(field);
}

template<typename V, typename S>
void statusFields(V& v, S& status)
{
    v.text(status.id);
    v.text(status.app);
    v.text(status.title);
    v.text(status.message);
    v.raw(status.state, static_cast<std::uint64_t>(OSC::ProgramState::error));
    v.raw(status.blockedKind, static_cast<std::uint64_t>(OSC::BlockedKind::auth));
    // The lowest accepted value is -1, one below the 0 to 100 scale, so the field has to stay
    // signed.
    v.zig(status.progress, -1, 100);
}

// A list whose length travels first: written whole, read after emptying it.
template<typename V, typename List, typename Fields>
void listFields(V& v, List& list, std::uint64_t limit, Fields fields)
{
    // When reading, this starts as the old list's length and is replaced by the count from the
    // wire before it is used. The limit is applied before any memory is reserved for the entries.
    std::uint64_t count = list.size();
    v.var(count, limit);
    if constexpr (V::decoding) {
        list = {};
        // Reserving for all entries at once means running out of memory is reported here. The loop
        // then takes value() from tryEmplaceBack without testing it, relying on that reservation.
        if (!v.ok() || !list.tryReserve(count)) {
            v.fail();
            return;
        }
        for (std::uint64_t k = 0; k < count && v.ok(); ++k)
            fields(v, *list.tryEmplaceBack().value());
    } else {
        for (auto& entry : list)
            fields(v, entry);
    }
}

template<typename V, typename T>
void contextSectionFields(V& v, T& t)
{
    listFields(v, t.contexts.open, OSC::ContextState::openLimit,
               [](V& visitor, auto& context) { contextFields(visitor, context); });
    // An optional context travels as a presence byte and then its fields. When reading, the old
    // one is dropped and an empty one is created before contextFields stores into it.
    std::uint8_t pending = t.contexts.lastEnded ? 1 : 0;
    v.raw(pending, 1);
    if constexpr (V::decoding) {
        t.contexts.lastEnded.reset();
        if (pending && v.ok())
            t.contexts.lastEnded.emplace();
    }
    if (pending && v.ok())
        contextFields(v, *t.contexts.lastEnded);
    listFields(v, t.programStatuses.statuses, OSC::ProgramStatusStore::limit,
               [](V& visitor, auto& status) { statusFields(visitor, status); });
}

template<typename V, typename B>
void blockFields(V& v, B& block)
{
    v.var(block.serial);
    v.le16(block.id);
    v.le32(block.contentTag);
    // A block's row may be negative, down to the smallest 32-bit value, but it may not lie below
    // the last row of the grid.
    v.zig(block.row, std::numeric_limits<std::int32_t>::min(), v.rows - 1);
    v.le16(block.column);
    v.le16(block.width);
    v.le16(block.height);
    v.raw(block.overflow, static_cast<std::uint64_t>(RichText::Overflow::ellipsis));
    v.raw(block.alignment, static_cast<std::uint64_t>(RichText::Alignment::right));
    v.raw(block.lineMode, static_cast<std::uint64_t>(RichText::LineMode::grid));
    v.raw(block.reportsPointer, 1);
    v.raw(block.overlay, 1);
    v.le16(block.caret);
    v.le16(block.topIndex);
    v.raw(block.insets.top);
    v.raw(block.insets.right);
    v.raw(block.insets.bottom);
    v.raw(block.insets.left);
    v.raw(block.verticalAlignment, static_cast<std::uint64_t>(RichText::VerticalAlignment::bottom));
    listFields(v, block.visibleRects, RichText::maximumVisibleRects, [](V& visitor, auto& rect) {
        visitor.le16(rect.x);
        visitor.le16(rect.y);
        visitor.le16(rect.width);
        visitor.le16(rect.height);
    });
    // These checks need several fields at once, so they come last. A block must have a size and
    // begin within the columns, and its visible rectangles are validated against the width and
    // height read above.
    if constexpr (V::decoding)
        if (block.width == 0 || block.height == 0 || block.column >= v.columns
            || !RichText::validVisibleRects({block.visibleRects.data(), block.visibleRects.size()}, block.width,
                                            block.height))
            v.fail();
}

void writeBlocks(EncodeVisit& v, const RichText::BlockStore* store)
{
    // Both screens share one count, and a missing store is written as a count of 0, the same as an
    // empty one.
    const std::uint64_t count = store ? store->primaryBlocks.size() + store->alternateBlocks.size() : 0;
    v.writer.varint(count);
    if (!store)
        return;
    for (const ScreenMode screen : {ScreenMode::primary, ScreenMode::alternate})
        for (const RichText::Block& block : store->blocksOf(screen)) {
            // The screen byte comes before each block and is not part of blockFields, so
            // readBlocks takes it off separately. Walking the primary screen first gives the order
            // the reader insists on.
            v.writer.u8(static_cast<std::uint8_t>(screen));
            blockFields(v, block);
        }
}

void readBlocks(DecodeVisit& v, Terminal& t)
{
    const std::uint64_t count = v.reader.varint();
    if (count > 2 * RichText::maximumBlocks)
        v.fail();
    if (!v.ok())
        return;
    // With blocks to store, a record is needed and its absence is a failure. With none, only an
    // already existing record has to be emptied, and having no record is a valid end state.
    RichText::TerminalRecord* record = count != 0 ? RichText::recordOf(t) : RichText::existingRecord(t);
    if (!record) {
        if (count != 0)
            v.fail();
        return;
    }
    // Both lists are replaced, not merged, and the layout cache is reset with them so that no
    // layout computed for the old blocks remains.
    record->blocks.primaryBlocks = {};
    record->blocks.alternateBlocks = {};
    record->layouts = RichText::LayoutCache {};
    std::uint8_t lastScreen = 0;
    for (std::uint64_t k = 0; k < count && v.ok(); ++k) {
        const std::uint8_t screen = v.reader.u8();
        RichText::Block block;
        blockFields(v, block);
        // Serials rise within a screen, and the primary screen's blocks come first.
        // The primary screen's blocks come first.
        const std::uint32_t serial = block.serial;
        // The screen value is checked before it is cast to ScreenMode. A sequence 0, 0, 1 passes,
        // while a 0 after a 1 is refused, and so is serial 0.
        if (!v.ok() || screen > 1 || screen < lastScreen || serial == 0) {
            v.fail();
            break;
        }
        lastScreen = screen;
        auto& blocks = record->blocks.blocksOf(static_cast<ScreenMode>(screen));
        if (!blocks.tryPushBack(std::move(block)))
            v.fail();
        else if (serial >= record->blocks.nextSerial)
            record->blocks.nextSerial = serial + 1;
    }
}

// The facts block: one byte, four u32, five bytes, one signed, thirty u32 and thirty bytes.
template<typename V, typename T>
void factFields(V& v, T& t)
{
    v.var(t.bellMode, 3);
    v.var(t.activityGeneration);
    v.var(t.statusGeneration);
    v.var(t.commandLineGeneration);
    v.var(t.finishedCommandCount);
    v.var(t.progressState, 4);
    v.var(t.progressValue, 100);
    v.var(t.ambiguousWidth, 2);
    // The limit of 2 admits 0 to 2, and this test removes 0, leaving the widths 1 and 2.
    if constexpr (V::decoding)
        if (t.ambiguousWidth == 0)
            v.fail();
    v.var(t.replies.oscTerminatedByBell);
    v.var(t.titles.titleChanged);
    v.zig(t.lastExitStatus, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());

    for (auto& ordinal : t.finishedCommandOrdinal)
        v.var(ordinal);
    // Exit statuses can be negative and travel as their 32 bits, so -1 takes the varint of
    // 4294967295, whereas lastExitStatus above goes through zig.
    for (auto& status : t.finishedExitStatus)
        v.bits(status);
    for (auto& ticks : t.finishedCommandTicks)
        v.bits(ticks);
    v.var(t.commandOutputStarts);
    v.var(t.progressGeneration);
    v.bits(t.progressHint);
    v.bits(t.progressPercent);
    v.bits(t.bellCount);
    v.bits(t.lastAnnouncedAmbiguousWidth);

    for (auto& channel : t.tabStatusColor)
        v.var(channel);
    for (auto& channel : t.tabColor)
        v.var(channel);
    for (auto* flag : {&t.tabStatusSet, &t.tabColorSet, &t.notificationAttention, &t.bellPending,
                       &t.passwordPromptActive, &t.commandStartValid, &t.commandInputActive, &t.roleEndsAtLineEnd,
                       &t.rightEdgeGuide, &t.blankFrame, &t.displayIdle, &t.bellSeen})
        v.var(*flag);
    // pointer.mouseHilite travels here and also as slot 49 of the mode table, so reading the facts
    // and reading the modes section both set it.
    for (auto& button : {&t.pointer.locatorEnabled, &t.pointer.locatorOneShot, &t.pointer.locatorCellUnits,
                         &t.pointer.locatorReportPress, &t.pointer.locatorReportRelease, &t.pointer.locatorFilterArmed,
                         &t.pointer.hiliteStarted, &t.pointer.hiliteAwaiting, &t.replies.eightBitControls,
                         &t.windowFacts.windowIconified, &t.pointer.mouseHilite, &t.directoryChanged})
        v.var(*button);
}

template<typename V, typename T>
void walkSection(Section section, V& v, T& t)
{
    // A section value without a case visits no fields: writing then yields no bytes, and reading
    // succeeds only on empty input.
    switch (section) {
    case Section::cursor: cursorFields(v, t, v.activeScreen); break;
    case Section::modes: modeFields(v, t); break;
    case Section::colours: colourFields(v, t); break;
    case Section::screenStates:
        // The active screen comes first, whichever index it has. The reader must use the same
        // active index as the writer did, or the two screens' states would change places; 1 -
        // activeScreen relies on the index being 0 or 1.
        screenStateFields(v, t.screens[v.activeScreen]);
        screenStateFields(v, t.screens[1 - v.activeScreen]);
        break;
    case Section::terminalState: terminalStateFields(v, t); break;
    case Section::contexts: contextSectionFields(v, t); break;
    case Section::richText:
        if constexpr (V::decoding)
            readBlocks(v, t);
        else
            writeBlocks(v, RichText::existingRecord(t) ? &RichText::existingRecord(t)->blocks : nullptr);
        break;
    }
}

} // namespace

void putTabStops(WireWriter& writer, const std::bitset<1024>& stops)
{
    // Stops in columns 8, 16 and 24 give the count 3 and then three times a step of 8 with the
    // byte 1. The first step is measured from column 0. This is the encoding tabStopFields reads
    // back.
    writer.varint(stops.count());
    std::uint64_t previous = 0;
    for (std::uint64_t column = 0; column < stops.size(); ++column) {
        if (!stops.test(column))
            continue;
        writer.varint(column - previous);
        writer.u8(1);
        previous = column;
    }
}

void writeContext(WireWriter& writer, const OSC::Context& context)
{
    // The visitor can be left without a size and dictionaries because contextFields writes nothing
    // but text.
    EncodeVisit v {writer};
    contextFields(v, context);
}

void writeRichTextBlock(WireWriter& writer, const RichText::BlockStore& store)
{
    EncodeVisit v {writer};
    // blockFields derives a block's highest row from rows, which would be -1 if this stayed 0. The
    // largest int lifts that limit, as a store on its own has no grid to be measured against.
    v.rows = std::numeric_limits<int>::max();
    writeBlocks(v, &store);
}

void writeDocument(WireWriter& writer, const RichText::Document& document)
{
    // The layout here is repeated by hand in readDocument: text, runs, fonts, colours, each after
    // its count. A change to one function needs the same change in the other.
    writer.varint(document.text.size());
    for (const std::uint32_t codePoint : document.text)
        writer.varint(codePoint);
    writer.varint(document.runs.size());
    for (const RichText::Run& run : document.runs) {
        // The start of a run is not sent. Runs follow one another without gaps, so readDocument
        // gets each start by adding up the lengths before it.
        writer.varint(run.length);
        writer.u16(run.fontSize);
        for (const std::uint8_t byte : {run.font, run.foreground, run.highlight, run.style, run.alignment,
                                        static_cast<std::uint8_t>(run.paragraph.lineRule)})
            writer.u8(byte);
        const RichText::Paragraph& p = run.paragraph;
        // Paragraph values travel as 16 bits and negative ones as their two's complement: an
        // indent of -20 is sent as 65516, which readDocument casts back to -20.
        for (const std::int32_t value : {static_cast<std::int32_t>(p.lineSpacing), static_cast<std::int32_t>(p.spaceBefore),
                                         static_cast<std::int32_t>(p.spaceAfter), static_cast<std::int32_t>(p.leftIndent),
                                         static_cast<std::int32_t>(p.rightIndent), static_cast<std::int32_t>(p.firstIndent)})
            writer.u16(static_cast<std::uint16_t>(value));
    }
    // The count is one byte's worth: a longer table gives its first 255 entries.
    const std::uint64_t fonts = std::min<std::uint64_t>(document.fonts.size(), 255);
    writer.varint(fonts);
    for (std::uint64_t k = 0; k < fonts; ++k) {
        const RichText::FontEntry& font = document.fonts[k];
        writer.u8(static_cast<std::uint8_t>(font.family));
        writer.utf8(font.nameView());
    }
    writer.varint(document.colorCount);
    for (std::uint8_t k = 0; k < document.colorCount && k < RichText::maximumColors; ++k) {
        const RichText::ColorEntry& color = document.colors[k];
        for (const std::uint8_t byte : {color.red, color.green, color.blue, color.isAuto})
            writer.u8(byte);
    }
}

bool readDocument(WireReader& reader, RichText::Document& document)
{
    document = RichText::Document {};
    const std::uint64_t characters = reader.varint();
    // Each code point takes at least one byte, so a count above the remaining bytes cannot be
    // true. Testing that before the resize keeps a short input from causing a large allocation.
    if (!reader.ok || characters > RichText::maximumCharacters || characters > reader.remaining()
        || !document.text.tryResize(characters))
        return false;
    for (std::uint32_t& codePoint : document.text) {
        const std::uint64_t value = reader.varint();
        // Accepts Unicode scalar values only: nothing above 0x10FFFF and no surrogates. A read
        // past the end inside this loop is caught by the reader.ok test that follows the run
        // count.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        codePoint = static_cast<std::uint32_t>(value);
    }
    const std::uint64_t runs = reader.varint();
    if (!reader.ok || runs > RichText::maximumRuns || !document.runs.tryResize(runs))
        return false;
    std::uint64_t start = 0;
    for (RichText::Run& run : document.runs) {
        const std::uint64_t length = reader.varint();
        // Rebuilds the start from the running sum: lengths 4, 3 and 5 give starts 0, 4 and 7 and a
        // total of 12. The narrowing casts here are harmless because the length is tested below
        // and a false result rejects the document.
        run.start = static_cast<std::uint32_t>(start);
        run.length = static_cast<std::uint32_t>(length);
        start += length;
        run.fontSize = reader.u16();
        run.font = reader.u8();
        run.foreground = reader.u8();
        run.highlight = reader.u8();
        run.style = reader.u8();
        run.alignment = reader.u8();
        const std::uint8_t rule = reader.u8();
        RichText::Paragraph& p = run.paragraph;
        p.lineRule = static_cast<RichText::LineRule>(rule);
        p.lineSpacing = reader.u16();
        for (std::int16_t* value : {&p.spaceBefore, &p.spaceAfter, &p.leftIndent, &p.rightIndent, &p.firstIndent})
            *value = static_cast<std::int16_t>(reader.u16());
        // Both the length and the sum are tested in each round, so the sum stays within the
        // character count and cannot overflow over many runs.
        if (!reader.ok || length > characters || start > characters || run.alignment > 3
            || rule > static_cast<std::uint8_t>(RichText::LineRule::exactly))
            return false;
    }
    // The runs have to cover the text exactly. A document without runs is accepted only if it has
    // no characters.
    if (start != characters)
        return false;
    const std::uint64_t fonts = reader.varint();
    if (!reader.ok || fonts > 255 || !document.fonts.tryResize(fonts))
        return false;
    for (RichText::FontEntry& font : document.fonts) {
        const std::uint8_t family = reader.u8();
        const std::uint64_t length = reader.varint();
        // The name goes into a fixed array inside the entry, so the length is tested against that
        // array as well as against the input before the memcpy.
        if (!reader.ok || family > static_cast<std::uint8_t>(RichText::FontFamily::monospace)
            || length > sizeof font.name || length > reader.remaining())
            return false;
        font.family = static_cast<RichText::FontFamily>(family);
        font.nameLength = static_cast<std::uint8_t>(length);
        std::memcpy(font.name, reader.data + reader.position, length);
        reader.position += length;
    }
    const std::uint64_t colors = reader.varint();
    if (!reader.ok || colors > RichText::maximumColors)
        return false;
    document.colorCount = static_cast<std::uint8_t>(colors);
    for (std::uint64_t k = 0; k < colors; ++k) {
        RichText::ColorEntry& color = document.colors[k];
        for (std::uint8_t* byte : {&color.red, &color.green, &color.blue, &color.isAuto})
            *byte = reader.u8();
    }
    // Runs come before the tables they point into, so their indexes can be checked only now. With
    // 3 colours, 1 and 2 are accepted and 3 is refused; 0 is accepted even with an empty table,
    // and noFont likewise needs no font entry.
    for (const RichText::Run& run : document.runs)
        if ((run.font != RichText::noFont && run.font >= fonts) || (run.foreground != 0 && run.foreground >= colors)
            || (run.highlight != 0 && run.highlight >= colors))
            return false;
    // The colour bytes were read without a test of their own, so an input that ends within them is
    // caught here. Bytes after the document are left for the caller, unlike in readSection, which
    // demands the end.
    return reader.ok;
}

bool writeSection(Section section, std::vector<std::uint8_t>& out, const Terminal& terminal,
                  PaneDictionaries& dictionaries)
{
    // The range limits and the active screen come from the terminal itself here. A false result
    // means a row record could not be encoded, and out may by then hold the first part of the
    // section, so the caller should not send it.
    EncodeVisit v {{WireWriter {&out}}, terminal.rows, terminal.columns, terminal.activeScreenIndex, &terminal,
                      &dictionaries};
    walkSection(section, v, terminal);
    return v.ok();
}

bool readSection(Section section, std::span<const std::uint8_t> bytes, Terminal& terminal,
                 const SectionContext& context)
{
    DecodeVisit v {{WireReader(bytes)}, context.rows, context.columns, context.activeScreen, &context};
    walkSection(section, v, terminal);
    // Leftover bytes are a failure too, which catches a section longer than this layout. Fields
    // are stored as they are read, so after false the terminal may hold a mixture of old and new
    // state.
    return v.ok() && v.reader.atEnd();
}

void writeTerminalFacts(WireWriter& writer, const Terminal& terminal)
{
    std::vector<std::uint8_t> facts;
    // The facts are collected in their own vector so that their size can be written before them.
    // Rows, columns and dictionaries stay at their defaults because factFields uses none of them;
    // a fact whose range depends on the grid would need them set here and in readTerminalFacts.
    EncodeVisit v {{WireWriter {&facts}}};
    factFields(v, terminal);
    writer.varint(facts.size());
    writer.bytes(facts);
}

// Expects the facts without the size that writeTerminalFacts puts in front, so the caller has to
// take that off first. Like readSection it requires all bytes to be used and may leave the
// terminal partly updated on failure.
bool readTerminalFacts(std::span<const std::uint8_t> facts, Terminal& terminal)
{
    DecodeVisit v {{WireReader(facts)}};
    factFields(v, terminal);
    return v.ok() && v.reader.atEnd();
}

} // namespace Halcyrune::Protocol::Sync
