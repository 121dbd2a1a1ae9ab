// Rich text: reading the largest RTF document (16,384 bytes, 512 runs, 4,096 characters) and laying
// 4,096 characters out in an 80 × 24 block with twelve published faces.
#include <benchmark/benchmark.h>

#include "media/RichTextDocument.h"
#include "media/RichTextLayout.h"
#include "media/RichTextTypography.h"

#include <cstdint>
#include <string>

namespace {

namespace RT = Halcyrune::RichText;

// 512 runs of eight characters, bold and plain in turn, most of them three-byte CJK, padded to the byte
// limit with an ignorable group.
std::string largestDocument()
{
    std::string body;
    for (int run = 0; run < 512; ++run) {
        // The space after each control word only ends it and is not text. Bold switches at the
        // start of every run, which keeps neighbours apart: 512 runs of eight characters.
        body += run % 2 ? "\\b0 " : "\\b ";
        for (int c = 0; c < 8; ++c)
            body += c == 7 ? " " : run % 3 ? "\xE4\xB8\x80" : "a";
    }
    const std::string head = "{\\rtf1{\\fonttbl{\\f0\\fswiss Sans;}}{\\colortbl;\\red200\\green10\\blue10;}{\\*\\generator ";
    std::string document = head;
    // The 2 stands for the braces that close the generator group and the document. Head and body
    // take 83 and 10,662 bytes, leaving 5,637 to fill. Together they must stay within 16,382, or
    // the unsigned subtraction wraps.
    document.append(16384 - head.size() - 2 - body.size(), 'x');
    document += "}" + body + "}";
    return document;
}

std::string proseDocument()
{
    static constexpr const char* words[] = {"the ", "terminal ", "lays ", "rich ", "text ", "out ", "in ", "cells ",
        "with ", "published ", "faces "};
    std::string text;
    // 7 and 11 share no factor, so every eleven steps use each word once, starting with words 0,
    // 7, 3 and 10.
    for (int i = 0; text.size() < 4096; ++i)
        text += words[(i * 7) % 11];
    // Cuts the last word where needed; the text is ASCII, so 4,096 bytes are 4,096 characters.
    text.resize(4096);
    return "{\\rtf1 " + text + "}";
}

RT::TypographyFacts twelveFaces()
{
    RT::TypographyFacts facts;
    facts.generation = 1;
    facts.cellWidth = 9 * 64;
    facts.cellHeight = 18 * 64;
    facts.faceCount = 12;
    for (int i = 0; i < 12; ++i) {
        RT::FaceMetrics& face = facts.faces[i];
        // Three families of four styles: face 7 is style 3 of family 1.
        face.style = static_cast<std::uint8_t>(i % 4);
        face.family = static_cast<RT::FontFamily>(i / 4);
        face.ascent = 800;
        face.descent = 200;
        face.lineHeight = 1100;
        face.defaultAdvance = 1200;
        // Advances run from 400 to 899 and differ between neighbouring characters: 10 gets 770, 14
        // gets 418.
        for (std::uint32_t c = 0; c < RT::advanceTableSize; ++c)
            face.advances[c] = static_cast<std::uint16_t>(400 + (c * 37) % 500);
    }
    return facts;
}

void ReadRTFLargestDocument(benchmark::State& state)
{
    const std::string source = largestDocument();
    const auto check = RT::readRTF(source);
    // Checked before timing, since a refused document would measure only the refusal.
    if (source.size() != 16384 || !check || check->runs.size() != 512) {
        state.SkipWithError("the document is not the largest the reader takes");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(RT::readRTF(source));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16384);
}
BENCHMARK(ReadRTFLargestDocument);

void LayFourThousandCharactersTwelveFaces(benchmark::State& state)
{
    const auto document = RT::readRTF(proseDocument());
    const RT::TypographyFacts facts = twelveFaces();
    if (!document || document->text.size() != 4096) {
        state.SkipWithError("the prose document was refused");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(RT::Layout::lay(*document, 80, 24, RT::Overflow::wrap, RT::Alignment::left, &facts,
            RT::LineMode::natural, {}, {}, 0));
}
BENCHMARK(LayFourThousandCharactersTwelveFaces);

} // namespace
