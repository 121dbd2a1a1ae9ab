#pragma once

// The records that pass between the capture of a frame and the cell walk. The capture copies what drawing
// needs out of the live terminal (a `FrameSource` names it) under the caller's `TerminalSnapshotOptions`;
// the walk and overlay assembly read only the renderer-neutral `BuildInputs`, every array of which belongs
// to the frame, so the terminal may change again as soon as the capture returns.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/Clock.h"
#include "preferences/Enumerations.h"
#include "rendering/FrameVectors.h"
#include "rendering/GlyphRasterizer.h"
#include "rendering/GlyphSlotGeometry.h"
#include "selection/SelectionRowSpan.h"
#include "text/Cell.h"
#include "text/LinkDetection.h"
#include "text/RowMeta.h"
#include "vt/TermPalette.h"

namespace Halcyrune {

struct Terminal;
struct TextSizeTable;

namespace VT {
struct SoftFont;
}

namespace Image {
struct TerminalImage;
struct TerminalImagePlacement;
} // namespace Image

namespace RichText {
struct BlockSelection;
}

namespace Rendering {

struct BackgroundImagePixels;

// Writes the code points of a cell's grapheme cluster and answers how many (0 none, negative on failure).
using ClusterResolver = int (*)(const Cell& cell, std::span<std::uint32_t> codePoints, const void* context);
// The kind of the link with the given hyperlink id.
using LinkKindResolver = Attributes::LinkRun::LinkKind (*)(std::uint16_t hyperlinkId, const void* context);

// The primary face's metrics with the two text heights and the metric scale the search-pill insets are
// computed from.
struct FrameFaceMetrics {
    FaceMetrics face;
    float textHeightA = 0;
    float textHeightB = 0;
    float metricScale = 0;
};

using CursorShape = Preferences::CursorShape;

// The text cursor a frame draws.
struct CursorRenderState {
    std::int32_t row = -1; // visible row, -1 none
    std::int32_t column = 0;
    float opacity = 0;
    RGBA color;
    std::uint8_t styleFlag = 0; // text ink of a block cursor without a text colour: 0 keep, 1 contrast grey
    bool textColorSet = false;
    RGBA textColor = opaqueBlack;
    CursorShape shape = CursorShape::Block;
    bool focused = true;
    std::int32_t widthCells = 1; // at least 1
    LineAttribute lineAttribute = LineAttribute::single; // the cursor row's
    bool fractionalPosition = false;
    float fractionalColumn = 0;
    float columnOffset = 0; // of the caret inside a rich-text block
    float fractionalRow = 0;
};

// A 16-bit channel as the cursor colours take it: narrowed to 8 bits, then over 255.
constexpr float cursorChannel(std::uint16_t channel)
{
    return float((std::uint32_t(channel) * 255u + 32768u) / 65535u) / 255.0f;
}

// The colour of text under a block cursor: set with the colour, or cleared to black.
void setCursorTextColor(CursorRenderState& cursor, std::optional<PaletteRGB> color);

// The shape a DECSCUSR style draws (1..6; 0 follows the configured cursor, 7 and above are blocks).
CursorShape cursorShapeForStyle(int style, CursorShape configured, bool configuredBlinks);
// The terminal's cursor shape by that rule.
CursorShape cursorShape(const Terminal& terminal);

// A read-only view of what a frame is captured from: a live terminal's fields, or rows a caller holds.
struct FrameSource {
    const Cell* cells = nullptr;                 // rows × columns, row-major; required
    const LineAttribute* lineAttributes = nullptr; // one per row; required
    const std::uint8_t* rowFlags = nullptr;      // one per row, may be null
    const std::uint8_t* rowMarks = nullptr;      // one per row; null on the alternate screen
    std::int32_t rows = 0;                       // both above 0
    std::int32_t columns = 0;
    std::int32_t historyLines = 0;
    std::uint64_t contentRevision = 0;
    const TermPalette* palette = nullptr;
    std::uint64_t paletteGeneration = 0;
    bool paletteGenerationTrusted = false;       // the generation identifies the palette
    const TextSizeTable* textSizes = nullptr;
    std::uint8_t ambiguousWidth = 1;             // 1 narrow, 2 wide
    PaletteRGB cursorColor;
    bool reverseVideo = false;                   // DECSCNM
    bool rightEdgeGuide = false;
    bool blankFrame = false;
    bool cursorVisible = false;                  // DECTCEM
    bool passwordEntry = false;
    std::int32_t focusedMatchId = 0;             // 0 none
    std::int32_t cursorRow = 0;
    std::int32_t cursorColumn = 0;
    CursorShape cursorShape = CursorShape::Block;
    std::uint8_t cursorAppearanceByte = 0;
    std::int32_t cursorAppearanceWord = 0;
    const Image::TerminalImage* images = nullptr;           // the 32 slots, null when none is in use
    const Image::TerminalImagePlacement* placements = nullptr; // the 128 placements, null when none
    bool alternateScreen = false;
    ClusterResolver clusterCodePoints = nullptr;
    const void* clusterContext = nullptr;
    bool selectionBackgroundSet = false;
    PaletteRGB selectionBackground;
    bool selectionForegroundSet = false;
    PaletteRGB selectionForeground;
    bool cursorTextColorSet = false;
    PaletteRGB cursorTextColor;
    const VT::SoftFont* softFont = nullptr;
    bool edgeToEdge = false;                     // fullscreen content without padding
    bool fullscreenContent = false;
    std::uint32_t edgeFillColor = 0;             // 0xXXRRGGBB
};

// The cursor text colour of a frame source, when it has one.
std::optional<PaletteRGB> cursorTextColor(const FrameSource& source);

// The settings a frame carries from the caller's options into the inputs of the walk under the same
// names: the capture copies them in one assignment, then clamps the phase counts and the background
// opacity, bounds the scroll offset, and zeroes the grid origin edge to edge. The defaults here are the
// options'; `BuildInputs` starts from `capturedSettingDefaults()` instead.
struct FrameSettings {
    std::int32_t scrollOffset = 0; // rows scrolled back; the inputs' is bounded by the history lines
    Vec2 gridOrigin;               // the inputs' is 0, 0 edge to edge
    Vec2 frameSize;
    double logicalCellHeight = 0;
    double fontSize = 0; // the line's added spacing at scale 1, which cursor bars and underlines stay inside
    FrameFaceMetrics faceMetrics;
    double caretAspect = 0;
    std::int32_t caretGridPixels = 0;
    float veilAlpha = 0;
    const BackgroundImagePixels* backgroundImage = nullptr;
    BackgroundImageMode backgroundImageMode = BackgroundImageMode::Fill;
    float backgroundImageOpacity = 1;
    RGBA searchMatchColor;
    std::uint8_t linkUnderlineStyle = 0; // underline styles, 1 single to 5 dashed
    std::uint8_t fileLinkUnderlineStyle = 0;
    std::uint8_t mailLinkUnderlineStyle = 0;
    std::int32_t subpixelPhases = 0;   // the inputs' 1 to 8
    std::int32_t secondaryPhases = 0;  // 0 to 8; 0 = subpixelPhases
    bool subpixelPositioning = false;  // phases truncated rather than rounded
    bool luminanceVariant = false;
    bool showPasswordLock = false;
    bool textBlink = false;
    Ticks nowTicks = 0;
    bool boldIsBright = false;
    bool brailleDots = false;
    BrailleStyle brailleStyle = BrailleStyle::Regular;
    std::uint8_t shadeStyle = 0;       // 0 stipple pattern, 1 flat fill
    RGBA optionColorA;
    RGBA optionColorB;
    RGBA promptMarkColor;              // overrides when its alpha is not 0
    float backgroundOpacity = 0;       // the inputs' 0 to 1
    std::uint8_t defaultColorAlpha = 0;
    float backgroundOpacityScale = 0;
};

// Where the inputs' settings start before a capture fills them.
constexpr FrameSettings capturedSettingDefaults()
{
    FrameSettings settings;
    settings.linkUnderlineStyle = 1;
    settings.fileLinkUnderlineStyle = 4;
    settings.mailLinkUnderlineStyle = 5;
    settings.subpixelPhases = 8;
    settings.brailleDots = true;
    settings.backgroundOpacity = 1;
    settings.defaultColorAlpha = 255;
    settings.backgroundOpacityScale = 1;
    return settings;
}

// The caller's settings for one capture (the fields the capture reads; the renderers add their own).
struct TerminalSnapshotOptions : FrameSettings {
    bool showCursor = false;
    bool cursorFocused = false;        // else the cursor is hollow
    float cursorOpacity = 0;           // nothing is drawn at 0.001 or below
    std::uint8_t cursorStyleFlag = 0;  // the cursor state's styleFlag
    const SelectionRowSpan* searchMatchSpans = nullptr;
    std::int32_t searchMatchSpanCount = 0;
    const SelectionRowSpan* otherSearchMatchSpans = nullptr;
    std::int32_t otherSearchMatchSpanCount = 0;
    const SelectionRowSpan* triggerHighlightSpans = nullptr;
    std::int32_t triggerHighlightSpanCount = 0;
    const SelectionRowSpan* hiliteRegionSpans = nullptr;
    std::int32_t hiliteRegionSpanCount = 0;
    float cursorAlpha = 0;
    const SelectionRowSpan* selectionSpans = nullptr;
    std::int32_t selectionSpanCount = 0;
    RichText::BlockSelection* blockSelections = nullptr;
    std::uint64_t blockSelectionCapacity = 0;
    std::int32_t blockSelectionCount = 0;
    std::uint8_t linkDecoration = 0;   // exactly 1: build the per-cell link map
    RGBA linkColor;                    // used when its alpha is above 0
    const Cell* statusRowCells = nullptr; // the DEC status row, shown in place of the last row
    std::int32_t statusRowColumns = 0;
    bool themeSelectionForegroundSet = false;
    RGBA themeSelectionForeground;
    bool letterLayoutWanted = false;
    RGBA hoveredLinkColor;             // used when its alpha is above 0
    LinkKindResolver linkKindOf = nullptr;
    const void* linkKindContext = nullptr;
    bool perKindLinkStyling = false;
    bool hoverActive = false;
    std::uint16_t hoveredLinkId = 0;   // 0 = any link, for a link found in the text
    std::int32_t hoverFirstRow = 0;
    std::int32_t hoverLastRow = 0;
    std::int32_t hoverFirstColumn = 0; // on the first row
    std::int32_t hoverLastColumn = 0;  // on the last row
    std::int32_t hoverRowStartColumn = 0; // on the rows between
    std::int32_t hoverRowEndColumn = 0;
    std::uint64_t hoverTextDigest = 0; // 0 = not checked
    const std::uint8_t* damageRows = nullptr; // 1 = row changed, or null
    bool cursorFractional = false;
    float cursorFractionalColumn = 0;
    float cursorFractionalRow = 0;
    std::int32_t unifontScale = 0;     // above 0: the built-in bitmap face at this scale
    float decorationScale = 0;
    float underlineOverhang = 0;
    bool skipInkEnabled = false;
    bool extendUnderlineUnderInk = false;
    float skipInkRadius = 0;
    bool selectionIgnoresTheme = false;
    RGBA themeSelectionColor;          // used when its alpha is above 0
    std::uint8_t effectFlags[4] = {};  // see EffectFlags
    RGBA backgroundColor;
    // The Tektronix page: the configured colours (0xRRGGBB) in force when the colour mode is on, the
    // glow, and the device scale the beam is sized by (1 when not above 0).
    bool tekColorMode = false;
    std::uint32_t tekBeamColor = 0x33ff66;
    std::uint32_t tekBackgroundColor = 0x0a0a0a;
    bool tekGlowVectors = false;
    float deviceScale = 0;
};

// The effect switches of a frame.
struct EffectFlags {
    bool contrastEnhancement = false; // resolved text colours pass through contrast enhancement
    bool generalWalk = false;         // selects the general walk class
    bool backgroundBlending = false;  // per-cell background alpha blending
    bool backgroundAlphaSign = false; // backgrounds unlike the frame's carry a negated alpha
    friend constexpr bool operator==(const EffectFlags&, const EffectFlags&) = default;
};

constexpr EffectFlags effectFlagsOf(const std::uint8_t (&bytes)[4])
{
    return {bytes[0] == 1, bytes[1] == 1, bytes[2] == 1, bytes[3] == 1};
}

// What the cell walk and overlay assembly read. Every pointer is null and every count 0 when the thing
// is absent; the capture restores these defaults before it fills the record.
struct BuildInputs : FrameSettings {
    BuildInputs() : FrameSettings(capturedSettingDefaults()) {}

    const Cell* cells = nullptr; // rows × columns, with chrome and the status row written in
    ClusterResolver clusterResolver = nullptr;
    const void* clusterResolverContext = nullptr;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    const TermPalette* palette = nullptr;
    const TextSizeTable* textSizes = nullptr; // an in-use slot selects the general walk class
    std::uint8_t ambiguousWidth = 1;
    bool reverseVideo = false;
    CursorRenderState cursor;
    bool statusRowPresent = false;
    CellMetrics cellMetrics;
    bool rightEdgeGuide = false;
    bool blankFrame = false;
    const Image::TerminalImage* images = nullptr;
    std::int32_t imageCount = 0; // 32 or 0
    const Image::TerminalImagePlacement* placements = nullptr;
    bool alternateScreen = false;
    std::int32_t placementCount = 0; // 128 or 0
    const std::uint8_t* rowMarks = nullptr;
    bool passwordEntry = false;
    const SelectionRowSpan* selectionSpans = nullptr;
    std::int32_t selectionSpanCount = 0;
    RGBA selectionFill;
    bool selectionFillOpaque = false; // the strong fill: the walk paints the selection into the cells
    bool selectionForegroundSet = false;
    RGBA selectionForeground = opaqueBlack;
    const SelectionRowSpan* searchMatchSpans = nullptr;
    std::int32_t searchMatchSpanCount = 0;
    float focusedMatchAge = -1; // seconds since the focused match changed; -1 none
    const SelectionRowSpan* otherSearchMatchSpans = nullptr;
    std::int32_t otherSearchMatchSpanCount = 0;
    const SelectionRowSpan* triggerHighlightSpans = nullptr;
    std::int32_t triggerHighlightSpanCount = 0;
    const SelectionRowSpan* hiliteRegionSpans = nullptr;
    std::int32_t hiliteRegionSpanCount = 0;
    EffectFlags effectFlags;
    const std::uint8_t* paletteAlpha = nullptr; // 256 per-index alpha bytes, 255 opaque
    RGBA backgroundColor = opaqueBlack;
    bool edgeToEdge = false;
    bool fullscreenContent = false;
    const LineAttribute* lineAttributes = nullptr;
    const std::uint8_t* rowFlags = nullptr; // null unless exactly rows bytes
    const VT::SoftFont* softFont = nullptr;
    std::uint32_t retiredSoftFontGeneration = 0; // the soft-font copy this capture replaced; 0 unchanged
    bool edgeToEdgeFill = false;                 // as edgeToEdge; selects the general walk class
    RGBA edgeFillColor = opaqueBlack;
    const std::uint8_t* linkCellMap = nullptr;   // rows × columns link cell kinds
    RGBA linkColor = opaqueBlack;
    RGBA hoveredLinkColor = opaqueBlack;
    bool letterLayout = false;
    bool unifontActive = false;
    SlotGeometryValues slotGeometry;
    const std::uint8_t* damageRows = nullptr;
};

// The text colour of selected cells and whether one is set: the terminal's (channels over 65535) when it
// set one, else the theme's.
struct SelectionForeground {
    bool set = false;
    RGBA color;
};

SelectionForeground resolveSelectionForeground(const FrameSource& source, const TerminalSnapshotOptions& options);

} // namespace Rendering
} // namespace Halcyrune
