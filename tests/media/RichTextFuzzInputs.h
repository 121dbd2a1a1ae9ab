/*
 * Takes one input through reading, layout and measurement, checks the result of each step before
 * the next, and returns the first broken promise as text. An empty string means that all checks
 * held or that there was nothing to check, because the input was too short or the reader refused
 * it. The document is checked before the layout, whose check relies on the document's text length.
 * Layout and measurement get the same typography, alignment, insets and top index, but measurement
 * may have its width or height left free.
 */
#pragma once

// What the rich-text fuzz target (fuzz/media/RichTextFuzz) does with one input, shared with the suite's own
// run over generated inputs. The first four bytes choose the block: columns (1-64), rows (1-32), the
// overflow, and in the fourth byte typography with 12 faces (bit 0), grid lines (bit 1), the block's
// alignment (bits 2-3), insets (bit 4) and a top index (bits 5-7). The rest is the RTF document: what the
// reader accepts is laid out and measured, and the results must hold together.

#include "media/RichTextDocument.h"
#include "media/RichTextLayout.h"
#include "media/RichTextMeasure.h"
#include "media/RichTextTypography.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace RichTextFuzz {

namespace RT = Halcyrune::RichText;

// The facts are built on the first call and kept in a function static, so later calls share one
// constant object. The static also keeps them alive while the layout works with a raw pointer to
// them.
inline std::shared_ptr<const RT::TypographyFacts> twelveFaces()
{
    static const std::shared_ptr<const RT::TypographyFacts> facts = [] {
        auto out = std::make_shared<RT::TypographyFacts>();
        out->generation = 1;
        out->cellWidth = 9 * 64;
        out->cellHeight = 18 * 64;
        out->gridFactors[0] = 700;
        out->gridFactors[1] = 800;
        out->faceCount = 12;
        for (int i = 0; i < 12; ++i) {
            RT::FaceMetrics& face = out->faces[i];
            // Twelve faces are three families of four styles: face 6 gets style 2 and family 1.
            face.style = static_cast<std::uint8_t>(i % 4);
            face.family = static_cast<RT::FontFamily>(i / 4);
            face.ascent = static_cast<std::uint16_t>(700 + 20 * i);
            face.descent = 250;
            face.lineHeight = static_cast<std::uint16_t>(1000 + 10 * i);
            face.defaultAdvance = 1200;
            // Gives advances from 400 to 1299 that differ between characters and faces, so a
            // mix-up of faces changes the widths.
            for (std::uint32_t c = 0; c < RT::advanceTableSize; ++c)
                face.advances[c] = static_cast<std::uint16_t>(400 + (c * 37 + i * 11) % 900);
        }
        return out;
    }();
    return facts;
}

// What must hold of a layout of a document; empty when it does.
inline std::string layoutViolation(const RT::Layout& layout, const RT::Document& document, RT::Overflow overflow)
{
    const std::uint32_t length = static_cast<std::uint32_t>(document.text.size());
    if (layout.textLength != length || layout.visibleLines > layout.lineCount || layout.visibleLength > length
        || layout.firstLine > layout.lineCount)
        return "the counts disagree with the text";
    if (length > 0 && layout.lineCount == 0)
        return "text without lines";
    // The start expected of the next line. Lines must follow each other without gap or overlap,
    // except behind an ellipsis cut.
    std::uint32_t at = 0;
    for (std::uint32_t n = 0; n < layout.lineCount; ++n) {
        const RT::LineLayout line = layout.line(n);
        // Just the last visible line can be cut, and a cut line may be empty when the ellipsis is
        // all that is left of it.
        const bool cut = overflow == RT::Overflow::ellipsis && n + 1 == layout.visibleLines && line.ellipsisWidth > 0;
        if (line.start != at || line.end > length || line.end < line.start || (line.end == line.start && !cut))
            return "line " + std::to_string(n) + " does not follow the one before";
        if (line.height <= 0 || line.baseline < 0 || line.baseline > line.height || line.width < 0)
            return "line " + std::to_string(n) + " has an impossible box";
        // A cut line ends before the text it replaces, so the next start cannot be derived from
        // its end and is taken from the next line itself. If the cut line is the last, the
        // position stays short of the text's end, which is why the check after the loop exempts
        // ellipsis layouts.
        at = cut && n + 1 < layout.lineCount ? layout.line(n + 1).start : line.end;
    }
    if (at != length && layout.lineCount > 0 && !(overflow == RT::Overflow::ellipsis))
        return "the lines do not reach the end of the text";
    for (std::uint32_t i = 0; i < length; ++i)
        if (layout.edge(i) > RT::largestStored)
            return "an edge beyond 31 bits";
    // Points before the text, inside it and far beyond it must all give a usable index. The text
    // length itself is allowed, since a caret can stand behind the last character.
    for (std::int64_t y : {std::int64_t {-5}, std::int64_t {0}, std::int64_t {layout.contentHeight}}) {
        for (std::int64_t x : {std::int64_t {-5}, std::int64_t {layout.boxWidth / 2}, std::int64_t {INT32_MAX}}) {
            if (layout.characterAt(x, y) > length || layout.caretAt(x, y) > length)
                return "a hit test beyond the text";
        }
    }
    return {};
}

// What the reader promises of a document it accepts; empty when it holds.
inline std::string documentViolation(const RT::Document& document)
{
    if (document.text.size() > RT::maximumCharacters || document.runs.size() > RT::maximumRuns
        || document.fonts.size() > RT::maximumFonts || document.colorCount > RT::maximumColors)
        return "a document beyond its limits";
    // Adds up the run lengths in 64 bits so that the sum cannot wrap round to a matching value.
    // Runs of 3 and 2 characters must start at 0 and 3 and need a text of 5.
    std::uint64_t at = 0;
    for (std::uint64_t r = 0; r < document.runs.size(); ++r) {
        RT::Run run = document.runs[r];
        if (run.start != at || run.length == 0)
            return "runs that do not cover the text in order";
        at += run.length;
        // Color index 0 is valid even without a color table, hence the floor of 1; with three
        // colors the indices 0 to 2 are valid.
        if ((run.font != RT::noFont && run.font >= document.fonts.size()) || run.foreground >= std::max<int>(1, document.colorCount)
            || run.highlight >= std::max<int>(1, document.colorCount) || run.fontSize < 2 || run.fontSize > 1000)
            return "a run that names what the document lacks";
        if (r > 0) {
            // With start and length made equal, the comparison sees the formatting alone.
            // Neighbours that match in it should have been one run.
            RT::Run before = document.runs[r - 1];
            before.start = run.start;
            before.length = run.length;
            if (before == run)
                return "two equal neighbouring runs";
        }
    }
    if (at != document.text.size())
        return "runs that do not cover the text";
    // Rejects surrogates and values past the end of Unicode, and zero as well.
    for (std::uint32_t c : document.text)
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return "a character that is no scalar value";
    return {};
}

// For example, the bytes 70, 33, 4 and 0x35 give 7 columns, 2 rows, overflow 1, the twelve faces,
// natural lines, alignment 1, insets and top index 7.
inline std::string richTextViolation(std::span<const std::uint8_t> input)
{
    if (input.size() < 4)
        return {};
    const std::uint16_t columns = static_cast<std::uint16_t>(1 + input[0] % 64);
    const std::uint16_t rows = static_cast<std::uint16_t>(1 + input[1] % 32);
    const auto overflow = static_cast<RT::Overflow>(input[2] % 3);
    const std::uint8_t choices = input[3];
    const auto facts = (choices & 1) ? twelveFaces() : nullptr;
    const auto mode = (choices & 2) ? RT::LineMode::grid : RT::LineMode::natural;
    const auto alignment = static_cast<RT::Alignment>(choices >> 2 & 3);
    const RT::Insets insets = (choices & 0x10) ? RT::Insets {1, 2, 1, 3} : RT::Insets {};
    // Runs from 0 to 49 in steps of 7 whatever the text's length, so it can point past the end of
    // a short document.
    const std::uint32_t topIndex = (choices >> 5) * 7u;
    auto read = RT::readRTF(input.subspan(4));
    if (!read)
        return {};
    const RT::Document& document = *read;
    if (std::string violation = documentViolation(document); !violation.empty())
        return violation;
    // Once the reader has accepted a document, a refused layout counts as a violation.
    auto laid = RT::Layout::lay(document, columns, rows, overflow, alignment, facts.get(), mode, {}, insets, topIndex);
    if (!laid)
        return "the layout was refused";
    if (std::string violation = layoutViolation(*laid, document, overflow); !violation.empty())
        return violation;
    RT::PublishedTypography published;
    published.facts = facts;
    // Zero leaves a dimension free. A first byte of 5 gives 6 columns and measures at width 6,
    // while 4 gives 5 columns for the layout but a free width here.
    RT::ShapeRequest request {static_cast<std::uint16_t>(input[0] % 2 ? columns : 0),
        static_cast<std::uint16_t>(input[1] % 2 ? rows : 0), overflow, alignment, mode, insets, topIndex};
    const RT::Measurement measured = RT::measure(document, request, published);
    if (measured.width > RT::freeColumns || measured.height > RT::freeRows
        || (request.width == 0 && measured.width < 1) || (request.height == 0 && measured.height < 1))
        return "a measurement beyond the largest block";
    // The minimum width is optional, so it is checked only when there is one.
    if (measured.minimumWidth && *measured.minimumWidth > RT::freeColumns)
        return "a minimum width beyond the widest block";
    return {};
}

} // namespace RichTextFuzz
