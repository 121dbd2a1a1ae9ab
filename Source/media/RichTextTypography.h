#pragma once

// What the front end tells the core about its fonts so that rich text can be laid out without them: the
// cell size and baseline, up to 16 faces with their vertical metrics and advances, and two callbacks, a
// shaper that lays a document out with the real text engine and a catalogue of installed families read
// page by page. Facts are checked before they are adopted; the catalogue's every problem is a status.

#include "media/RichTextDocument.h"
#include "text/FallibleVector.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace Halcyrune::RichText {

inline constexpr std::uint32_t maximumFaces = 16;
inline constexpr std::uint32_t advanceTableSize = 560; // U+0020 to U+024F
inline constexpr std::uint32_t firstTableCharacter = 0x20;

struct FaceMetrics {
    char name[255] = {}; // family name, empty for a generic face
    std::uint8_t nameLength = 0;
    FontFamily family = FontFamily::unspecified;
    std::uint8_t style = 0; // bold and italic bits, as a run's
    std::uint16_t ascent = 0; // per half-point of font size, in layout units, as are the four below
    std::uint16_t descent = 0;
    std::uint16_t lineHeight = 0;
    std::uint16_t defaultAdvance = 0;
    std::uint16_t advances[advanceTableSize] = {};

    std::string_view nameView() const { return {name, nameLength}; }
};

struct TypographyFacts {
    std::uint64_t generation = 0; // never 0 for real facts
    std::uint16_t cellWidth = 0;  // 1/64 of a layout cell unit: a cell is the value × 64 units
    std::uint16_t cellHeight = 0;
    std::uint16_t baseline = 0;   // same unit; 0 four fifths of the cell
    // Grid mode multiplies advances by a factor / 768: the first for faces that are not monospace, the
    // second for monospace faces; 0 leaves them unscaled.
    std::uint16_t gridFactors[2] = {};
    std::uint8_t flags[2] = {}; // the front end's own, 0 or 1
    std::uint8_t catalogKind = 0; // 0 no font catalogue, 1 or 2 one is offered
    std::uint8_t faceCount = 0;
    FaceMetrics faces[maximumFaces] = {};
};

bool operator==(const FaceMetrics& a, const FaceMetrics& b);
bool operator==(const TypographyFacts& a, const TypographyFacts& b);

bool isAdoptable(const TypographyFacts& facts);

// The face of a run: by font name and style, then the generic face of its family and style, then the
// generic faces of family 0, else face 0.
std::uint8_t resolveFace(const TypographyFacts& facts, const Document& document, const Run& run);

enum class Overflow : std::uint8_t { wrap = 0, clip = 1, ellipsis = 2 };
enum class Alignment : std::uint8_t { none = 0, left = 1, centre = 2, right = 3 };
enum class LineMode : std::uint8_t { natural = 0, grid = 1 };

struct Insets {
    std::uint8_t top = 0;
    std::uint8_t right = 0;
    std::uint8_t bottom = 0;
    std::uint8_t left = 0;
};

// The layout parameters of a document that is not placed; a width or height of 0 is free.
struct ShapeRequest {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    Overflow overflow = Overflow::wrap;
    Alignment alignment = Alignment::left;
    LineMode lineMode = LineMode::natural;
    Insets insets;
    std::uint32_t topIndex = 0;
};

struct ShapedLine {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::int32_t top = 0;
    std::int32_t height = 0;
    std::int32_t baseline = 0;
    std::int32_t x = 0;
    std::int32_t width = 0;
};

struct ShapedSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t line = 0;
    std::int32_t x0 = 0;
    std::int32_t x1 = 0;
};

struct ShapedText {
    FallibleVector<ShapedLine> lines;
    FallibleVector<ShapedSpan> spans;
    // With ellipsis overflow, the number of characters kept before the ellipsis by the longest cut that
    // fits, so that later layouts of the same document need not search again; 0 when nothing was cut.
    std::uint32_t elidedLength = 0;
};

// The front end's shaper: lays the document out for the request with the given facts; false refuses.
using Shaper = bool (*)(void* context, const Document& document, const ShapeRequest& request,
    const TypographyFacts& facts, ShapedText& out);

struct ShaperBinding {
    Shaper function = nullptr;
    void* context = nullptr;
};

struct FontCatalogQuery {
    std::uint32_t offset = 0; // index of the first family wanted
    std::uint16_t count = 0;  // 1-255
    std::uint64_t generation = 0; // the facts' generation the client saw
};

struct FontCatalogFamily {
    char name[255] = {};
    std::uint8_t nameLength = 0;

    std::string_view familyName() const { return {name, nameLength}; }
};

enum class FontCatalogStatus : std::uint8_t { ok = 0, unavailable = 1, stale = 3 };

inline constexpr std::uint32_t maximumCatalogFamilies = 255;
inline constexpr std::uint32_t maximumCatalogNameBytes = 16212;

struct FontCatalogPage {
    std::uint8_t status = 1; // a FontCatalogStatus; values up to 4 are valid
    std::uint8_t catalogKind = 0;
    std::uint32_t offset = 0;
    std::uint32_t total = 0; // families in the whole catalogue
    std::uint64_t generation = 0;
    FallibleVector<FontCatalogFamily> families;
    std::uint32_t nameBytes = 0;

    // Appends a valid family name while the page has room; false when it did not.
    bool appendFamilyView(std::string_view name);
};

// The front end's catalogue: fills a page for the query; false refuses.
using FontCatalog = bool (*)(void* context, const FontCatalogQuery& query, FontCatalogPage& page);

struct FontCatalogBinding {
    FontCatalog function = nullptr;
    void* context = nullptr;
};

// What a terminal holds of the front end's typography.
struct PublishedTypography {
    std::shared_ptr<const TypographyFacts> facts;
    std::uint64_t generation = 0; // bumped at each adoption
    FontCatalogBinding fontCatalog;
    ShaperBinding shaper;
};

bool isFontCatalogPage(const FontCatalogQuery& query, const FontCatalogPage& page);
FontCatalogPage queryFontCatalog(const FontCatalogQuery& query, const PublishedTypography& published);

// A family or face name: valid UTF-8 without control or C1 characters and without a space at either end.
bool isCleanFontName(std::string_view name);

} // namespace Halcyrune::RichText
