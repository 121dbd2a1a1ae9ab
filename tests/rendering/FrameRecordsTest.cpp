/*
 * Checks the plain records that describe a frame and the small functions that fill them from
 * terminal state: default values, the cursor's text colour and shape, the selection foreground and
 * the slot geometry passed on as separate values. The tests share no state, and each works on
 * records it creates itself. Several of the conversions return a flag or an optional beside the
 * colour, and the tests pin both parts together.
 */
#include "rendering/FrameRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "vt/TestTerminal.h"

namespace Halcyrune::Rendering {
namespace {

// Code that fills in only some fields gets these values for the rest, so a changed default here
// changes the frames of every such caller.
TEST(FrameRecordsTest, FreshBuildInputsHoldTheDefaults)
{
    const BuildInputs inputs;
    // Rows count from 0, so a cursor that nobody has placed lies outside the grid.
    EXPECT_EQ(inputs.cursor.row, -1);
    EXPECT_EQ(inputs.cursor.column, 0);
    EXPECT_EQ(inputs.cursor.widthCells, 1);
    EXPECT_TRUE(inputs.cursor.focused);
    EXPECT_EQ(inputs.cursor.shape, CursorShape::Block);
    EXPECT_FALSE(inputs.cursor.textColorSet);
    EXPECT_EQ(inputs.cursor.textColor, opaqueBlack);
    EXPECT_EQ(inputs.cursor.color, RGBA {});
    EXPECT_EQ(inputs.cursor.opacity, 0);

    EXPECT_EQ(inputs.subpixelPhases, 8);
    EXPECT_EQ(inputs.secondaryPhases, 0);
    EXPECT_TRUE(inputs.brailleDots);
    EXPECT_EQ(inputs.fileLinkUnderlineStyle, 4);
    EXPECT_EQ(inputs.mailLinkUnderlineStyle, 5);
    EXPECT_EQ(inputs.linkUnderlineStyle, 1);
    EXPECT_EQ(inputs.focusedMatchAge, -1.0f);
    EXPECT_EQ(inputs.backgroundOpacity, 1.0f);
    EXPECT_EQ(inputs.backgroundOpacityScale, 1.0f);
    EXPECT_EQ(inputs.defaultColorAlpha, 255);
    EXPECT_EQ(inputs.ambiguousWidth, 1);
    EXPECT_EQ(inputs.backgroundImageOpacity, 1.0f);
    EXPECT_EQ(inputs.backgroundImageMode, BackgroundImageMode::Fill);
    for (const RGBA& color : {inputs.backgroundColor, inputs.edgeFillColor, inputs.linkColor,
                              inputs.hoveredLinkColor, inputs.selectionForeground})
        EXPECT_EQ(color, opaqueBlack);
    for (const RGBA& color : {inputs.promptMarkColor, inputs.selectionFill, inputs.searchMatchColor,
                              inputs.optionColorA, inputs.optionColorB})
        EXPECT_EQ(color, RGBA {});

    // The resolver is a function pointer, which does not convert to const void* by itself, hence
    // the cast for that one entry.
    const void* pointers[] = {inputs.cells, reinterpret_cast<const void*>(inputs.clusterResolver),
                              inputs.clusterResolverContext, inputs.palette, inputs.textSizes,
                              inputs.backgroundImage, inputs.images, inputs.placements, inputs.rowMarks,
                              inputs.selectionSpans, inputs.searchMatchSpans, inputs.otherSearchMatchSpans,
                              inputs.triggerHighlightSpans, inputs.hiliteRegionSpans, inputs.paletteAlpha,
                              inputs.lineAttributes, inputs.rowFlags, inputs.softFont, inputs.linkCellMap,
                              inputs.damageRows};
    for (const void* pointer : pointers)
        EXPECT_EQ(pointer, nullptr);
    // These all start at zero, matching the null pointers above: a count without its array would
    // let a reader run through a null pointer.
    const std::int32_t counts[] = {inputs.rows, inputs.columns, inputs.imageCount, inputs.placementCount,
                                   inputs.selectionSpanCount, inputs.searchMatchSpanCount,
                                   inputs.otherSearchMatchSpanCount, inputs.triggerHighlightSpanCount,
                                   inputs.hiliteRegionSpanCount, inputs.scrollOffset};
    for (std::int32_t count : counts)
        EXPECT_EQ(count, 0);
    EXPECT_EQ(inputs.slotGeometry.padX, 0);
    EXPECT_EQ(inputs.slotGeometry.doubleSlotHeight, 0);
    EXPECT_EQ(inputs.effectFlags, EffectFlags {});
}

TEST(FrameRecordsTest, CursorTextColourIsNarrowedToEightBitChannels)
{
    CursorRenderState cursor;
    // The middle channel rounds to the nearest step: (0x8080 × 255 + 32768) / 65535 is 128 after
    // integer division.
    setCursorTextColor(cursor, PaletteRGB {0xFFFF, 0x8080, 0x0000});
    EXPECT_TRUE(cursor.textColorSet);
    EXPECT_EQ(cursor.textColor, (RGBA {1, 128 / 255.0f, 0, 1}));

    // (0x0101 × 255 + 32768) / 65535 is 1 after integer division; 0x00FF narrows to 1 as well.
    setCursorTextColor(cursor, PaletteRGB {0x0101, 0x00FF, 0x0080});
    // 0x0080 falls just short of the first step: 128 × 255 + 32768 = 65408, less than 65535, so it
    // becomes 0.
    EXPECT_EQ(cursor.textColor, (RGBA {1 / 255.0f, 1 / 255.0f, 0, 1}));

    // No colour resets the whole state; the earlier colour must not stay behind the cleared flag.
    setCursorTextColor(cursor, std::nullopt);
    EXPECT_FALSE(cursor.textColorSet);
    EXPECT_EQ(cursor.textColor, opaqueBlack);

    FrameSource source;
    // The flag decides, not the colour value, so an unset colour cannot be taken for black.
    EXPECT_EQ(cursorTextColor(source), std::nullopt);
    source.cursorTextColorSet = true;
    source.cursorTextColor = {1, 2, 3};
    // The source colour comes back at full 16 bits; narrowing would have turned 1, 2 and 3 into 0.
    // It happens only in setCursorTextColor.
    EXPECT_EQ(cursorTextColor(source), (PaletteRGB {1, 2, 3}));
}

TEST(FrameRecordsTest, CursorShapeFollowsTheStyleOrTheConfiguredCursor)
{
    // Style 0 takes the configured shape, 1 and 2 are blocks, 3 and 4 underlines, 5 and 6 bars,
    // and the larger values tried here are blocks. From style 1 on, the configured shape always
    // differs from the expected one, so falling back to it would show. Blinking leaves the shape
    // as it is: Bar and Underline are tried both ways.
    const struct {
        int style;
        CursorShape configured;
        bool blinks;
        CursorShape expected;
    } cases[] = {
        {0, CursorShape::Bar, false, CursorShape::Bar},
        {0, CursorShape::Underline, true, CursorShape::Underline},
        {0, CursorShape::Underline, false, CursorShape::Underline},
        {0, CursorShape::Block, false, CursorShape::Block},
        {0, CursorShape::Bar, true, CursorShape::Bar},
        {1, CursorShape::Bar, false, CursorShape::Block},
        {2, CursorShape::Bar, false, CursorShape::Block},
        {3, CursorShape::Block, false, CursorShape::Underline},
        {4, CursorShape::Block, false, CursorShape::Underline},
        {5, CursorShape::Block, false, CursorShape::Bar},
        {6, CursorShape::Block, false, CursorShape::Bar},
        {7, CursorShape::Bar, false, CursorShape::Block},
        {200, CursorShape::Bar, false, CursorShape::Block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + " configured " + std::to_string(int(c.configured)));
        EXPECT_EQ(cursorShapeForStyle(c.style, c.configured, c.blinks), c.expected);
    }
}

TEST(FrameRecordsTest, TerminalCursorShapeFromDECSCUSR)
{
    const struct {
        const char* bytes;
        // The raw number is cast to CursorShape below; the rows that fall back to it show that 1
        // is Underline and 2 is Bar.
        std::uint8_t configured;
        CursorShape expected;
    } cases[] = {
        {"", 2, CursorShape::Bar},              // the configured cursor until a program chooses
        {"\x1b[4 q", 2, CursorShape::Underline},
        {"\x1b[6 q", 0, CursorShape::Bar},
        {"\x1b[4 q\x1b[0 q", 2, CursorShape::Bar}, // 0 returns to the configured cursor too
        {"\x1b[4 q\x1b[7 q", 1, CursorShape::Underline}, // 7 returns to the configured cursor
        {"\x1b[5 q\x1b[!p", 1, CursorShape::Underline},  // a soft reset too
    };
    for (const auto& c : cases) {
        // PrintToString escapes the control bytes, so a failure message shows the sequence instead
        // of sending it to the console.
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        // Each case needs a terminal of its own, as a chosen cursor style would otherwise carry
        // over into the next one.
        Halcyrune::Testing::TestTerminal t;
        t->configuredCursorShape = static_cast<CursorShape>(c.configured);
        t.feed(c.bytes);
        EXPECT_EQ(cursorShape(*t), c.expected);
    }
}

TEST(FrameRecordsTest, SelectionForegroundPrefersTheTerminalsColour)
{
    FrameSource source;
    TerminalSnapshotOptions options;
    options.themeSelectionForeground = {0.25f, 0.5f, 0.75f, 1};

    SelectionForeground resolved = resolveSelectionForeground(source, options);
    // Even when nothing is set the colour is filled in from the theme, so users of the result must
    // look at the flag before using it.
    EXPECT_FALSE(resolved.set);
    EXPECT_EQ(resolved.color, options.themeSelectionForeground);

    options.themeSelectionForegroundSet = true;
    resolved = resolveSelectionForeground(source, options);
    EXPECT_TRUE(resolved.set);
    EXPECT_EQ(resolved.color, options.themeSelectionForeground);

    // Channels over 65535 directly, without the cursor colours' narrowing to 8 bits.
    source.selectionForegroundSet = true;
    // The theme's colour is still set at this point, so this also shows that the terminal's own
    // colour wins over it.
    source.selectionForeground = {0xFFFF, 0x8080, 0x0101};
    resolved = resolveSelectionForeground(source, options);
    EXPECT_TRUE(resolved.set);
    EXPECT_EQ(resolved.color, (RGBA {1, 0x8080 / 65535.0f, 0x0101 / 65535.0f, 1}));
}

TEST(FrameRecordsTest, SlotGeometryValuesNameTheGeometrysFields)
{
    // The numbers are distinct so that two swapped fields show up. Only 10 is expected twice, for
    // windowWidth and fallbackWindowWidth, and the 9.5 below proves that windowWidth follows the
    // cell width. The leading 16 has no counterpart among the values.
    GlyphSlotGeometry geometry {16, 12, 24, 10, 1, 2, 10.0f, 20.0f, 30, 40, 50, 60};
    geometry.ligatureTrigger = LigatureTrigger::printableAscii;
    const SlotGeometryValues values = slotGeometryValues(geometry);
    const float named[] = {values.padX,          values.padY,           values.slotWidth,
                           values.slotHeight,    values.windowWidth,    values.windowHeightLimit,
                           values.wideSlotWidth, values.wideSlotHeight, values.fallbackWindowWidth,
                           values.doubleSlotWidth, values.doubleSlotHeight};
    const float expected[] = {1, 2, 12, 24, 10, 20, 30, 40, 10, 50, 60};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(named[i], expected[i]) << "value " << i + 1;
    EXPECT_EQ(values.ligatureTrigger, LigatureTrigger::printableAscii);

    // Fractions of the cell survive as they are.
    geometry.cellWidth = 9.5f;
    EXPECT_EQ(slotGeometryValues(geometry).windowWidth, 9.5f);
}

} // namespace
} // namespace Halcyrune::Rendering
