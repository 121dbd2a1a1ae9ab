/*
 * Turns RTF into a Document, lays a Document out from a struct of defaults, and builds typography
 * facts with predictable numbers. The pieces chain: the result of document() goes to lay(), and
 * lineText() uses the Layout to cut a line back out of the same Document. A refused read or layout
 * is recorded as a test failure and replaced by an empty object.
 */
#pragma once

// Shared by the rich-text tests: documents read from RTF, layouts of them, and typography facts whose
// faces have round metrics.

#include "media/RichTextDocument.h"
#include "media/RichTextLayout.h"
#include "media/RichTextTypography.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace RichTextTesting {

namespace RT = Halcyrune::RichText;

// Uses EXPECT because a fatal ASSERT can't stand in a function that returns a value. After a
// refusal the caller goes on with an empty Document.
inline RT::Document document(std::string_view rtf)
{
    auto read = RT::readRTF(rtf);
    EXPECT_TRUE(read.has_value()) << rtf << " refused " << (read.has_value() ? 0 : static_cast<int>(read.error()));
    return read.has_value() ? std::move(*read) : RT::Document {};
}

// Tests set only the members they care about; the rest give a natural 10 × 10 layout, wrapped and
// left-aligned, without facts.
struct LayParameters {
    std::uint16_t columns = 10;
    std::uint16_t rows = 10;
    RT::Overflow overflow = RT::Overflow::wrap;
    RT::Alignment alignment = RT::Alignment::left;
    // Not owned: the facts have to outlive the call that uses them.
    const RT::TypographyFacts* facts = nullptr;
    RT::LineMode mode = RT::LineMode::natural;
    RT::ShaperBinding shaper;
    RT::Insets insets;
    std::uint32_t topIndex = 0;
};

inline RT::Layout lay(const RT::Document& text, const LayParameters& p)
{
    auto laid = RT::Layout::lay(text, p.columns, p.rows, p.overflow, p.alignment, p.facts, p.mode, p.shaper, p.insets,
        p.topIndex);
    EXPECT_TRUE(laid.has_value());
    return laid.has_value() ? std::move(*laid) : RT::Layout {};
}

// start and end are offsets into the document's characters, end excluded, so text must be the
// Document that was laid out.
inline std::u32string lineText(const RT::Document& text, const RT::Layout& layout, std::uint32_t n)
{
    const RT::LineLayout line = layout.line(n);
    return std::u32string(text.text.begin() + line.start, text.text.begin() + line.end);
}

// Faces with ascent 800, descent 200 and line height 1100 per half-point; every advance in the table is
// 1000 per half-point and the default 1500. Cells are 10 × 20 in 1/64 units.
inline std::shared_ptr<RT::TypographyFacts> facts(int faceCount, std::uint64_t generation = 7)
{
    auto out = std::make_shared<RT::TypographyFacts>();
    out->generation = generation;
    out->cellWidth = 10 * 64;
    out->cellHeight = 20 * 64;
    out->faceCount = static_cast<std::uint8_t>(faceCount);
    // The bound of 16 keeps writes inside the slots even when a test asks for a larger faceCount,
    // which is stored as given.
    for (int i = 0; i < faceCount && i < 16; ++i) {
        RT::FaceMetrics& face = out->faces[i];
        // Styles run 0 to 3 within a family, and families change every four faces: face 6 has
        // style 2 of family 1. Face 12 starts again at family 0.
        face.style = static_cast<std::uint8_t>(i % 4);
        face.family = static_cast<RT::FontFamily>(i / 4 % 3);
        face.ascent = 800;
        face.descent = 200;
        face.lineHeight = 1100;
        face.defaultAdvance = 1500;
        for (auto& advance : face.advances)
            advance = 1000;
    }
    return out;
}

// Does not check the name, so tests can plant bad ones. Bytes after the new name keep their old
// values.
inline void nameFace(RT::FaceMetrics& face, std::string_view name)
{
    face.nameLength = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), face.name);
}

} // namespace RichTextTesting
