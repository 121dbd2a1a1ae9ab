/*
 * Draws the same instance records twice, once with the Vulkan grid pipelines through a GridCanvas
 * and once on the processor with SoftwareRenderer, and compares the two RGBA frames channel by
 * channel. parityCases builds the list; a ParityCase carries raw record bytes for the one side and
 * a closure over the same records for the other, and the GridPipelinesTest fixture gives both
 * sides identical images. The tests on the plain VulkanRendererTest fixture check construction
 * instead: a missing shader, a refused render pass, the image pass that must precede the overlay
 * pipeline, and descriptor sets that follow their sheets. Images and grounds come from a fixed
 * hash, so a failure repeats with the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "GridCanvas.h"
#include "VulkanTestSupport.h"
#include "rendering/InstanceRecords.h"
#include "rendering/SoftwareRenderer.h"
#include "rendering/UnifontRasterizer.h"

using Halcyrune::Linux::GridPipeline;
using Halcyrune::Linux::GridPushConstants;
using Halcyrune::Rendering::CellInstance;
using Halcyrune::Rendering::CoverageImage;
using Halcyrune::Rendering::DecorationInstance;
using Halcyrune::Rendering::GlyphInstance;
using Halcyrune::Rendering::OverlayInstance;
using Halcyrune::Rendering::SoftwareRenderer;
using VulkanTest::compareFrames;
using VulkanTest::FrameDifference;
using VulkanTest::GridCanvas;
using VulkanTest::linesStartingWith;
using VulkanTest::VulkanRenderer;
using VulkanTest::VulkanRendererTest;

namespace {

namespace fs = std::filesystem;

// The frame holds 48 / 8 = 6 columns and 32 / 16 = 2 rows of cells. The record coordinates in the
// cases below are chosen for this size, so shrinking it can push a record out of the frame.
constexpr int frameWidth = 48;
constexpr int frameHeight = 32;
constexpr int cellWidth = 8;
constexpr int cellHeight = 16;

// Mixes a position and a seed into a repeatable 32-bit value. The arithmetic is unsigned on
// purpose: it wraps modulo 2^32, where signed overflow would be undefined.
uint32_t hashOf(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Coverage with runs of no ink and full ink between arbitrary values, different for every seed.
std::vector<uint8_t> coverageImage(int width, int height, uint32_t seed)
{
    std::vector<uint8_t> bytes(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t h = hashOf(uint32_t(x), uint32_t(y), seed);
            // The remainder picks the kind of texel: 0 gives no ink, 1 gives full ink, and 2 to 4
            // take the second byte of the hash, which may itself be any value from 0 to 255.
            bytes[size_t(y) * size_t(width) + size_t(x)] = h % 5 == 0 ? 0 : h % 5 == 1 ? 255 : uint8_t(h >> 8);
        }
    }
    return bytes;
}

// RGBA texels, a fifth of them fully transparent.
std::vector<uint8_t> colourImage(int width, int height)
{
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
        // The hash runs over the texel's linear index, with the other two inputs fixed, so the
        // bytes depend on the count of texels before it and not on the row width.
        const uint32_t h = hashOf(uint32_t(i), 7, 3);
        bytes[i * 4] = uint8_t(h);
        bytes[i * 4 + 1] = uint8_t(h >> 8);
        bytes[i * 4 + 2] = uint8_t(h >> 16);
        // The alpha follows the same rule of fifths as the coverage images: remainder 0 is
        // transparent, 1 is opaque, the rest take the hash's top byte. The colour bytes stay
        // arbitrary even where alpha is 0.
        bytes[i * 4 + 3] = h % 5 == 0 ? 0 : h % 5 == 1 ? 255 : uint8_t(h >> 24);
    }
    return bytes;
}

// The pixels a case draws over; translucent ones only where the pipeline treats alpha as the processor
// does ("over, keep alpha" keeps the frame's alpha, which the processor compositors set to 255).
std::vector<uint8_t> groundPixels(bool opaque)
{
    // Every byte, alpha included, first gets a hashed value; an opaque ground then has its alpha
    // overwritten. Colours are therefore the same for both kinds of ground.
    std::vector<uint8_t> bytes(size_t(frameWidth) * frameHeight * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(hashOf(uint32_t(i), 11, 5) >> 4);
    if (opaque) {
        // Starts at byte 3 and steps by 4, which touches the alpha of each pixel and leaves red,
        // green and blue alone.
        for (size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = 255;
    }
    return bytes;
}

// The bytes shared by both renderers. The dimensions here are repeated by hand in
// GridPipelinesTest::SetUp, for the canvas and for the processor renderer, so a changed size has
// to be changed in all three places.
struct Images {
    std::vector<uint8_t> mono = coverageImage(64, 48, 1);
    std::vector<uint8_t> colour = colourImage(32, 32);
    std::vector<uint8_t> strips = coverageImage(40, 40, 2);
    std::vector<uint8_t> ligatures = coverageImage(48, 32, 3);
    std::vector<uint8_t> proportional = coverageImage(56, 40, 4);
};

// Presents the mono atlas as a coverage sheet, so the sheet path and the atlas path can be
// compared over the same texels. The pitch serves as the width, which holds because SetUp stores
// the atlas with no padding between rows.
CoverageImage monoImage(const SoftwareRenderer& software)
{
    return { software.monoAtlas.pixels.data(), software.monoAtlas.pitch, software.monoAtlas.height };
}

// The pipeline a case draws with: one of the grid's, or the overlay pipeline.
using PipelineOf = VkPipeline (*)(VulkanRenderer&);

// Turns a pipeline kind into a plain function pointer. Cases can then be listed without a
// renderer, the handle is looked up when the case is drawn, and two cases can be tested for the
// same kind by comparing pointers.
template <GridPipeline Which> VkPipeline gridPipelineOf(VulkanRenderer& renderer)
{
    return renderer.gridPipeline(Which);
}

// Reads the stored handle and builds nothing, so ensureOverlayPipeline must have succeeded before
// a case with this function is drawn.
VkPipeline overlayPipelineOf(VulkanRenderer& renderer)
{
    return renderer.grid.overlayPipeline;
}

// One comparison, with the record type erased so that cells, glyphs, decorations and overlays fit
// in one list. The bytes and the closure must describe the same records, which is why cases are
// made through parityCase and not filled in by hand.
struct ParityCase {
    std::string name;
    PipelineOf pipeline;
    // The instances as one block of stride * count bytes, handed to the canvas as they lie in
    // memory.
    std::vector<uint8_t> records;
    size_t stride = 0;
    uint32_t count = 0;
    std::function<void(const SoftwareRenderer&, std::span<uint8_t>)> software;
    // The largest difference allowed in any channel, in steps of 1/255. Zero asks for identical
    // bytes; 1 leaves room for rounding.
    int tolerance = 0;
    // Applied to both sides: crispEdges of the processor renderer and crispEdges of the push
    // constants.
    bool crisp = false;
    // Sets sheetSampling in the push constants. The processor side does not read it, so a case
    // that sets it must also call the sheet compositor in its closure.
    bool sheet = false;
    bool opaqueGround = false;
};

// Builds both halves of a case from one vector of records. Callers name Record explicitly, because
// it cannot be deduced from the lambda they pass for draw.
template <typename Record>
ParityCase parityCase(std::string name, PipelineOf pipeline, std::vector<Record> records,
    std::function<void(const SoftwareRenderer&, const Record&, std::span<uint8_t>)> draw, int tolerance)
{
    ParityCase result;
    result.name = std::move(name);
    result.pipeline = pipeline;
    result.stride = sizeof(Record);
    result.count = uint32_t(records.size());
    result.records.resize(records.size() * sizeof(Record));
    // Copies the object representation, so Record has to be trivially copyable and laid out just
    // as the pipeline's vertex input expects. Three cells, for example, give 3 *
    // sizeof(CellInstance) bytes.
    std::memcpy(result.records.data(), records.data(), result.records.size());
    // The closure captures copies, since the arguments are gone by the time the case runs. It
    // composites the records one after another into the same pixels, so a later record blends over
    // an earlier one, as instances of one draw do.
    result.software = [records, draw](const SoftwareRenderer& software, std::span<uint8_t> pixels) {
        for (const Record& record : records)
            draw(software, record, pixels);
    };
    result.tolerance = tolerance;
    return result;
}

// Runs the same three cells through one paint mode. The caller has to pair the paint with the
// pipeline that draws it; the records themselves do not say which part of a cell is wanted.
ParityCase cellCase(const char* name, PipelineOf pipeline, SoftwareRenderer::CellPaint paint,
    int tolerance)
{
    std::vector<CellInstance> cells(3);
    cells[0] = { 1, 0, 1, 0, { 0.9f, 0.1f, 0.3f, 1 }, { 0.2f, 0.4f, 0.6f, 0.7f }, { 8, 0 }, { 16, 16 } };
    // A fractional run whose glyph is stretched over it.
    cells[1] = { 2.4f, 1, 1.35f, 0, { 0.05f, 0.8f, 0.45f, 1 }, { 0.6f, 0.3f, 0.1f, 1 }, { 20.5f, 3.25f },
        { 31, 30.5f } };
    // A plain fill.
    cells[2] = { 4, 1, 1.5f, 0, { 1, 1, 1, 1 }, { 0.33f, 0.66f, 0.99f, 0.5f }, { 0, 0 }, { 0, 0 } };
    return parityCase<CellInstance>(name, pipeline, cells,
        [paint](const SoftwareRenderer& software, const CellInstance& cell, std::span<uint8_t> pixels) {
            software.composite(cell, {}, pixels, frameWidth, frameHeight, 1, paint);
        },
        tolerance);
}

// Composites glyphs from the mono atlas. The ground argument tells the processor whether ink
// blends with the colour stored in the record or with the pixels already there, and must match
// what the chosen pipeline does.
ParityCase glyphCase(const char* name, PipelineOf pipeline, std::vector<GlyphInstance> glyphs,
    SoftwareRenderer::InkGround ground, int tolerance)
{
    return parityCase<GlyphInstance>(name, pipeline, glyphs,
        [ground](const SoftwareRenderer& software, const GlyphInstance& glyph, std::span<uint8_t> pixels) {
            software.compositeGlyph(glyph, software.monoAtlas, pixels, frameWidth, frameHeight, ground);
        },
        tolerance);
}

// Builds a glyph from a position and size in pixels and a source rectangle in texels; the first
// colour is the ink. The scale follows from the two: glyph(3, 2, 8, 16, 5, 7, 13, 23) reads 13 - 5
// = 8 by 23 - 7 = 16 texels into 8 by 16 pixels, which is one to one.
GlyphInstance glyph(float x, float y, float w, float h, float u0, float v0, float u1, float v1)
{
    return { { x, y }, { w, h }, { 0.95f, 0.85f, 0.1f, 1 }, { 0.1f, 0.2f, 0.5f, 0.6f }, { u0, v0 }, { u1, v1 } };
}

// A band at fractional edges with three ink sources whose rectangles and clips differ, so mixing
// up two sources changes the result. inkSheets packs one sheet number per source in three bits
// each: 0 + 3 * 8 + 2 * 64 = 152. With monoSources the value is 0, which sends the three sources
// to the mono atlas, as the decorationMono pipeline requires.
ParityCase decorationCase(float style, bool skipInk, bool monoSources = false)
{
    DecorationInstance band;
    band.bandMin = { 2.3f, 10.4f };
    band.bandMax = { 45.6f, 13.1f };
    band.color = { 0.9f, 0.2f, 0.4f, 0.85f };
    band.style = style;
    band.period = 7;
    band.thickness = 1.5f;
    band.skipInk = skipInk ? 1 : 0;
    band.inkRect = { 8, 0, 30, 16 };
    band.tapStep = { 1.5f, 1 };
    band.tapRadius = 2;
    // Own source in the mono atlas, left in the proportional glyph sheet, right in the ligature sheet.
    band.inkSheets = monoSources ? 0 : 0 + 8 * 3 + 64 * 2;
    band.inkClip = { 4, 0, 40, 30 };
    band.leftInkRect = { 20, 30, 10, 26 };
    band.leftInkClip = { 16, 4, 50, 36 };
    band.rightInkRect = { 30, 40, 2, 18 };
    band.rightInkClip = { 28, 0, 46, 30 };
    // The style doubles as the index into this table, so it must be a whole number from 0 to 3.
    static const char* const styles[] = { "solid", "dotted", "dashed", "curly" };
    return parityCase<DecorationInstance>(std::string("decoration ") + styles[int(style)] + (skipInk ? " skip-ink" : "")
            + (monoSources ? " mono sources" : ""),
        monoSources ? gridPipelineOf<GridPipeline::decorationMono> : gridPipelineOf<GridPipeline::decoration>, { band },
        [](const SoftwareRenderer& software, const DecorationInstance& record, std::span<uint8_t> pixels) {
            software.compositeDecoration(record, pixels, frameWidth, frameHeight);
        },
        1);
}

// Fills in the rectangle, a fixed translucent colour and the kind. Radius, ring, shade and
// parameters keep the record's defaults until a case sets them.
OverlayInstance overlay(float x0, float y0, float x1, float y1, float shape)
{
    OverlayInstance record;
    record.rectMin = { x0, y0 };
    record.rectMax = { x1, y1 };
    record.color = { 0.2f, 0.7f, 0.3f, 0.6f };
    record.shape = shape;
    return record;
}

ParityCase overlayCase(const char* name, std::vector<OverlayInstance> records, int tolerance)
{
    return parityCase<OverlayInstance>(name, overlayPipelineOf, records,
        [](const SoftwareRenderer& software, const OverlayInstance& record, std::span<uint8_t> pixels) {
            software.compositeOverlay(record, pixels, frameWidth, frameHeight);
        },
        tolerance);
}

ParityCase boxFillCase(std::string name, OverlayInstance record)
{
    // Replaces whatever colour the record came with, so setting a colour before calling this has
    // no effect.
    record.color = { 0.85f, 0.35f, 0.15f, 0.9f };
    return parityCase<OverlayInstance>(std::move(name), gridPipelineOf<GridPipeline::boxFill>, { record },
        [](const SoftwareRenderer& software, const OverlayInstance& instance, std::span<uint8_t> pixels) {
            software.compositeBoxFill(instance, pixels, frameWidth, frameHeight);
        },
        1);
}

OverlayInstance shape(float kind, Halcyrune::Rendering::Vec4 points0, Halcyrune::Rendering::Vec4 points1)
{
    // The box is 16 by 28 pixels on whole coordinates. The kind selects how the eight parameters
    // are read, so their meaning changes from case to case.
    OverlayInstance record = overlay(4, 2, 20, 30, kind);
    record.params0 = points0;
    record.params1 = points1;
    return record;
}

// Lists the cases in order. Flags such as crisp and sheet are set through cases.back() straight
// after the push they belong to; putting another push between the two would flag the wrong case.
std::vector<ParityCase> parityCases()
{
    using Paint = SoftwareRenderer::CellPaint;
    using Ground = SoftwareRenderer::InkGround;
    std::vector<ParityCase> cases;
    cases.push_back(cellCase("cell paint 0", gridPipelineOf<GridPipeline::cell>, Paint::Masked, 0));
    cases.push_back(cellCase("cell paint 1", gridPipelineOf<GridPipeline::cellBaseOnly>, Paint::BaseOnly, 0));
    cases.push_back(cellCase("cell paint 2", gridPipelineOf<GridPipeline::cellInkOnly>, Paint::InkOnly, 1));
    // Cells whose source rectangles have no width: 8 to 8, 0 to 0 and 20.5 to 20.5. They are
    // checked against the ordinary masked paint at tolerance 0, so the plain pipeline has to give
    // the bytes the full compositor gives when there is no glyph to read.
    cases.push_back(parityCase<CellInstance>("cell plain runs", gridPipelineOf<GridPipeline::cellPlain>,
        { { 1, 0, 1, 0, { 0.9f, 0.1f, 0.3f, 1 }, { 0.2f, 0.4f, 0.6f, 0.7f }, { 8, 0 }, { 8, 16 } },
            { 4, 1, 1.5f, 0, { 1, 1, 1, 1 }, { 0.33f, 0.66f, 0.99f, 0.5f }, { 0, 0 }, { 0, 0 } },
            { 2.4f, 0, 1.35f, 0, { 0.05f, 0.8f, 0.45f, 1 }, { 0.6f, 0.3f, 0.1f, 1 }, { 20.5f, 3.25f }, { 20.5f, 30.5f } } },
        [](const SoftwareRenderer& software, const CellInstance& cell, std::span<uint8_t> pixels) {
            software.composite(cell, {}, pixels, frameWidth, frameHeight, 1, Paint::Masked);
        },
        0));

    // Source and target sizes agree in each of these, even at fractional positions: 59.4 - 50.4 =
    // 9 and 44.6 - 30.6 = 14. The second starts at x = -3 and is cut by the left edge of the
    // frame.
    const std::vector<GlyphInstance> oneToOne { glyph(3, 2, 8, 16, 5, 7, 13, 23), glyph(-3, 10, 8, 16, 40, 20, 48, 36),
        glyph(30.7f, 20.2f, 9, 14, 50.4f, 30.6f, 59.4f, 44.6f) };
    // The first glyph is enlarged (8.25 texels over 13.7 pixels), the second halved (12 by 24
    // texels in 6 by 12 pixels), the third stretched across only (6 texels over 11 pixels, 9 over
    // 9). The last two also read beyond the 64 by 48 atlas, so both sides must agree on what lies
    // past its edge.
    const std::vector<GlyphInstance> scaled { glyph(10.3f, 4.6f, 13.7f, 20.2f, 2.25f, 1.5f, 10.5f, 17),
        glyph(30, 1, 6, 12, 40, 30, 52, 54), glyph(-2.5f, 20.5f, 11, 9, 60, 40, 66, 49) };
    cases.push_back(glyphCase("glyph 1:1", gridPipelineOf<GridPipeline::glyph>, oneToOne, Ground::InstanceColor, 0));
    // The same records as the case before, through the pipeline made for unscaled glyphs. It
    // accepts no scaled ones here, since its result is held to the same bytes.
    cases.push_back(glyphCase("glyph 1:1 by its own pipeline", gridPipelineOf<GridPipeline::glyphOneToOne>, oneToOne,
        Ground::InstanceColor, 0));
    cases.push_back(
        glyphCase("glyph scaled bilinear", gridPipelineOf<GridPipeline::glyph>, scaled, Ground::InstanceColor, 0));
    cases.push_back(
        glyphCase("glyph scaled crisp", gridPipelineOf<GridPipeline::glyph>, scaled, Ground::InstanceColor, 0));
    cases.back().crisp = true;
    cases.push_back(glyphCase("glyph over destination", gridPipelineOf<GridPipeline::glyphOverDestination>, scaled,
        Ground::Destination, 1));
    cases.push_back(parityCase<GlyphInstance>("glyph from a coverage sheet", gridPipelineOf<GridPipeline::glyph>,
        { glyph(2.6f, 3.2f, 20, 12, 4, 6, 24, 18), glyph(25, 10, 14, 18, 30.2f, 1.7f, 40.9f, 25.3f) },
        [](const SoftwareRenderer& software, const GlyphInstance& record, std::span<uint8_t> pixels) {
            // The sheet path reads whatever the bound set holds at binding 0.
            software.compositeLigatureGlyph(record, monoImage(software), pixels, frameWidth, frameHeight,
                SoftwareRenderer::InkGround::InstanceColor);
        },
        0));
    cases.back().sheet = true;
    // The same two glyphs as the previous case, so the dedicated pipeline and the general one
    // switched by sheetSampling are held to one expected frame.
    cases.push_back(parityCase<GlyphInstance>("glyph from a coverage sheet by its own pipeline",
        gridPipelineOf<GridPipeline::glyphSheet>,
        { glyph(2.6f, 3.2f, 20, 12, 4, 6, 24, 18), glyph(25, 10, 14, 18, 30.2f, 1.7f, 40.9f, 25.3f) },
        [](const SoftwareRenderer& software, const GlyphInstance& record, std::span<uint8_t> pixels) {
            software.compositeLigatureGlyph(record, monoImage(software), pixels, frameWidth, frameHeight,
                SoftwareRenderer::InkGround::InstanceColor);
        },
        0));
    cases.back().sheet = true;
    cases.push_back(parityCase<GlyphInstance>("colour glyph", gridPipelineOf<GridPipeline::colorGlyph>,
        { glyph(3.4f, 2.2f, 16, 16, 0, 0, 16, 16), glyph(24, 8, 20, 22, 10.5f, 12, 31.5f, 32) },
        [](const SoftwareRenderer& software, const GlyphInstance& record, std::span<uint8_t> pixels) {
            software.compositeColorGlyph(record, pixels, frameWidth, frameHeight);
        },
        1));
    cases.back().opaqueGround = true;

    // Four styles, with and without skipped ink, with mixed and with mono sources: 4 * 2 * 2 = 16
    // cases.
    for (float style : { 0.0f, 1.0f, 2.0f, 3.0f }) {
        for (bool skipInk : { false, true }) {
            for (bool monoSources : { false, true }) {
                cases.push_back(decorationCase(style, skipInk, monoSources));
                cases.back().opaqueGround = true;
            }
        }
    }

    OverlayInstance outline = overlay(3.4f, 2.6f, 30.2f, 24.1f, 0);
    outline.ringWidth = 2;
    OverlayInstance rounded = overlay(3.4f, 2.6f, 30.2f, 24.1f, 0);
    rounded.cornerRadius = 5;
    // Starts as a copy of the rounded box, then changes the radius and the corner curve.
    OverlayInstance superelliptic = rounded;
    superelliptic.cornerRadius = 7;
    superelliptic.squircle = 1;
    // Copied from the rounded box and not from the superelliptic one, so squircle keeps its
    // default and the ring has circular corners.
    OverlayInstance ring = rounded;
    ring.cornerRadius = 6;
    ring.ringWidth = 1.5f;
    OverlayInstance circle = overlay(4, 2, 30, 28, -2);
    circle.cornerRadius = 8.5f;
    circle.ringWidth = 2;
    circle.params0 = { 8.3f, 4.1f, 25.6f, 21.7f };
    // The same kind as the circle, but with cornerRadius and ringWidth left at their defaults,
    // which makes the inner rectangle a plain box.
    OverlayInstance innerBox = overlay(4, 2, 30, 28, -2);
    innerBox.params0 = { 10.3f, 6.6f, 20.8f, 13.25f };
    // One pixel wide but from 10.4 to 11.4, so it straddles columns 10 and 11. Tolerance 0 makes
    // both sides settle on the same columns.
    OverlayInstance caret = overlay(10.4f, 3, 11.4f, 19, -4);
    caret.color.alpha = 0.8f;
    OverlayInstance pill = overlay(2, 6, 46, 26, -3);
    // The inner rectangle lies 3 pixels inside the outer one on each side: 2 + 3, 6 + 3, 46 - 3,
    // 26 - 3.
    pill.params0 = { 5, 9, 43, 23 };
    pill.params1 = { 3, 0.5f, 14, 30 };
    pill.cornerRadius = 6;
    pill.ringWidth = 2;
    // The alpha slot carries an integer here. 0x336699 is 3368601, below 2^24, so a float holds it
    // exactly and no bits are lost on the way to the shader.
    pill.color = { 0.9f, 0.6f, 0.1f, float(0x336699) };
    cases.push_back(overlayCase("overlay plain", { overlay(3.4f, 2.6f, 20.2f, 14.1f, 0), overlay(25, 18, 47, 31.5f, 0) }, 0));
    cases.push_back(overlayCase("overlay outline", { outline }, 0));
    cases.push_back(overlayCase("overlay rounded", { rounded }, 1));
    cases.push_back(overlayCase("overlay superelliptic", { superelliptic }, 1));
    cases.push_back(overlayCase("overlay ring", { ring }, 1));
    cases.push_back(overlayCase("overlay circle", { circle }, 1));
    cases.push_back(overlayCase("overlay inner box", { innerBox }, 0));
    cases.push_back(overlayCase("overlay toolkit caret", { caret }, 0));
    cases.push_back(overlayCase("overlay pill ring", { pill }, 1));

    // Shade levels 0.25, 0.5, 0.75 and 1. The fractional rectangle makes the dither meet partly
    // covered edges, and params0 starts the pattern at phase 1.
    for (int level = 1; level <= 4; ++level) {
        OverlayInstance shade = overlay(3.5f, 1.25f, 40.5f, 29, 0);
        shade.shadeLevel = float(level) / 4;
        shade.params0 = { 1, 0, 0, 0 };
        cases.push_back(boxFillCase("box fill shade " + std::to_string(level), shade));
    }
    cases.push_back(boxFillCase("box fill cell mask", shape(-1, { 0b101101, 2, 3, 0 }, {})));
    cases.push_back(boxFillCase("box fill triangle", shape(1, { 0, 0, 1, 0.5f }, { 0, 1, 0, 0 })));
    cases.push_back(boxFillCase("box fill polyline", shape(2, { 0.1f, 0.1f, 0.5f, 0.9f }, { 0.9f, 0.2f, 0.06f, 0 })));
    cases.push_back(boxFillCase("box fill ellipse", shape(3, { 0.5f, 0.5f, 0.45f, 0.35f }, { 0, 0, 0, 0 })));
    cases.push_back(boxFillCase("box fill ellipse ring", shape(4, { 0.5f, 0.5f, 0.4f, 0.3f }, { 1, 0.04f, 0, 0 })));
    cases.push_back(boxFillCase("box fill wedge", shape(5, { 0, 0, 1, 0.5f }, { 0, 1, 0.05f, 0 })));
    cases.push_back(boxFillCase("box fill band", shape(6, { 0, 0.2f, 1, 0.8f }, { 0, 1, 0.07f, 0 })));
    cases.push_back(boxFillCase("box fill arc", shape(7, { 1, 1, 0.6f, 0.5f }, { 0.06f, 0.03f, -1, -1 })));
    // Crisp frames round analytic coverage to 1/51 steps and draw rings hard-edged.
    cases.push_back(overlayCase("overlay ring, crisp", { ring }, 1));
    cases.back().crisp = true;
    cases.push_back(decorationCase(3, true));
    cases.back().name += ", crisp";
    cases.back().crisp = true;
    cases.back().opaqueGround = true;
    cases.push_back(boxFillCase("box fill ellipse ring, crisp", shape(4, { 0.5f, 0.5f, 0.4f, 0.3f }, { 1, 0.04f, 0, 0 })));
    cases.back().crisp = true;
    // Runs after the list is complete, so a box fill added anywhere above gets an opaque ground
    // without saying so. The comparison works because one template instantiation has one address.
    for (ParityCase& c : cases) {
        if (c.pipeline == gridPipelineOf<GridPipeline::boxFill>)
            c.opaqueGround = true;
    }
    return cases;
}

// The renderer with its grid pipelines, image pass and overlay pipeline, a canvas with the test images,
// and a processor renderer reading the same images.
class GridPipelinesTest : public VulkanRendererTest {
protected:
    void SetUp() override
    {
        VulkanRendererTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone. Without
        // this check the code below would go on with a renderer that has no device.
        if (IsSkipped() || HasFatalFailure())
            return;
        ::testing::internal::CaptureStderr();
        // Standard error is captured around the build so that its messages appear in the assertion
        // below. The capture has to end before the ASSERT can return, or it would stay open for
        // the next test.
        const bool built = renderer.buildGridPipelines();
        const std::string output = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(built) << output;
        ASSERT_TRUE(renderer.ensureImagePipeline());
        // Must come after ensureImagePipeline, because the overlay pipeline cannot be built until
        // the image pass stands.
        ASSERT_TRUE(renderer.ensureOverlayPipeline());
        canvas = std::make_unique<GridCanvas>(renderer, frameWidth, frameHeight);
        ASSERT_TRUE(canvas->ready());
        // Binding 0 is the mono atlas, 1 the colour atlas, 2 the proportional strips, 3 the
        // ligatures and 4 the proportional glyphs. The last argument is the bytes per texel, 4 for
        // colour and 1 for coverage.
        ASSERT_TRUE(canvas->bindImage(0, 64, 48, images.mono, 1));
        ASSERT_TRUE(canvas->bindImage(1, 32, 32, images.colour, 4));
        ASSERT_TRUE(canvas->bindImage(2, 40, 40, images.strips, 1));
        ASSERT_TRUE(canvas->bindImage(3, 48, 32, images.ligatures, 1));
        ASSERT_TRUE(canvas->bindImage(4, 56, 40, images.proportional, 1));

        software = std::make_unique<SoftwareRenderer>(cellWidth, cellHeight);
        // Copies an image into an atlas in place of whatever the constructor put there. The pitch
        // counts texels, not bytes: the colour atlas passes 32 although a row of it takes 128
        // bytes.
        const auto useAtlas = [](SoftwareRenderer::Atlas& atlas, const std::vector<uint8_t>& pixels, int width,
                                  int height, int bytesPerPixel) {
            atlas.pixels = Halcyrune::Rendering::ZeroedBytes(pixels.size());
            std::copy(pixels.begin(), pixels.end(), atlas.pixels.begin());
            atlas.pitch = width;
            atlas.height = height;
            atlas.bytesPerPixel = bytesPerPixel;
        };
        useAtlas(software->monoAtlas, images.mono, 64, 48, 1);
        useAtlas(software->colorAtlas, images.colour, 32, 32, 4);
        software->hasColorGlyphs = true;
        // These three sheets are given pointers into the fixture's images, so those vectors must
        // not be resized or replaced while the processor renderer is in use.
        software->proportionalStripSheet = CoverageImage { images.strips.data(), 40, 40 };
        software->ligatureSheet = CoverageImage { images.ligatures.data(), 48, 32 };
        software->proportionalSheet = CoverageImage { images.proportional.data(), 56, 40 };
    }

    void TearDown() override
    {
        // The canvas was made from the fixture's renderer and has to go before the base class
        // takes that down. Left to its destructor it would live until after TearDown.
        canvas.reset();
        VulkanRendererTest::TearDown();
    }

    // Sets the block for one frame and leaves sheetSampling at its default, which selects the
    // atlas path. Tests that want the sheet path set it afterwards.
    static GridPushConstants constants(bool crisp)
    {
        GridPushConstants block;
        block.viewportWidth = frameWidth;
        block.viewportHeight = frameHeight;
        block.cellWidth = cellWidth;
        block.cellHeight = cellHeight;
        block.crispEdges = crisp ? 1.0f : 0.0f;
        return block;
    }

    // Declared before the canvas and the processor renderer, and so destroyed after them, since
    // members are destroyed in reverse order.
    Images images;
    std::unique_ptr<GridCanvas> canvas;
    std::unique_ptr<SoftwareRenderer> software;
};

// Copies the shader binaries lying beside the test program into a directory, except the one named,
// and returns the names copied. A file already in the target is overwritten, so a second call can
// complete a directory that a first call left short. It does not remove an earlier copy of the
// file left out, and a failing copy throws.
std::vector<std::string> copyShaders(const fs::path& to, const std::string& leaveOut)
{
    std::vector<std::string> copied;
    const fs::path from = fs::read_symlink("/proc/self/exe").parent_path();
    for (const char* program : { "cell", "glyph", "decoration", "color", "boxfill", "overlay" }) {
        for (const char* stage : { ".vert.spv", ".frag.spv" }) {
            const std::string name = std::string(program) + stage;
            if (name != leaveOut) {
                fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing);
                copied.push_back(name);
            }
        }
    }
    return copied;
}

// A directory that lasts as long as the object. If it cannot be made the path stays empty, so
// users check that before copying anything into it.
struct TemporaryDirectory {
    TemporaryDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "halcyrune-shaders-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string itself, so pattern holds the real
        // name afterwards.
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        // Uses the overload that reports through an error code, because an exception leaving a
        // destructor would end the program.
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    fs::path path;
};

bool anyGridPipeline(const VulkanRenderer& renderer)
{
    for (VkPipeline pipeline : { renderer.grid.pipeline(GridPipeline::cell),
        renderer.grid.pipeline(GridPipeline::glyph),
             renderer.grid.pipeline(GridPipeline::cellBaseOnly), renderer.grid.pipeline(GridPipeline::cellInkOnly),
             renderer.grid.pipeline(GridPipeline::glyphOverDestination),
                 renderer.grid.pipeline(GridPipeline::decoration),
             renderer.grid.pipeline(GridPipeline::colorGlyph), renderer.grid.pipeline(GridPipeline::boxFill),
             renderer.grid.pipeline(GridPipeline::cellPlain), renderer.grid.pipeline(GridPipeline::glyphOneToOne),
             renderer.grid.pipeline(GridPipeline::glyphSheet), renderer.grid.pipeline(GridPipeline::decorationMono) }) {
        if (pipeline != VK_NULL_HANDLE)
            return true;
    }
    return false;
}

} // namespace

// Shaders read push constants by byte offset, so a moved field would still compile and then draw
// wrongly. sheetSampling takes bytes 20 to 23, and the two reserved floats fill the 8 bytes that
// bring the block to 32.
TEST(GridPushConstants, TheBlockIsThirtyTwoBytesWithSheetSamplingAtTwenty)
{
    EXPECT_EQ(sizeof(GridPushConstants), 32u);
    EXPECT_EQ(offsetof(GridPushConstants, sheetSampling), 20u);
    const GridPushConstants fresh;
    EXPECT_EQ(fresh.reserved[0], 0.0f);
    EXPECT_EQ(fresh.reserved[1], 0.0f);
}

TEST(GridShaders, EveryProgramLiesBesideTheTestProgram)
{
    const fs::path directory = fs::read_symlink("/proc/self/exe").parent_path();
    for (const char* program : { "cell", "glyph", "decoration", "color", "boxfill", "overlay" }) {
        for (const char* stage : { ".vert.spv", ".frag.spv" }) {
            const fs::path file = directory / (std::string(program) + stage);
            // A fatal check, because file_size throws for a file that does not exist.
            ASSERT_TRUE(fs::exists(file)) << file;
            // A SPIR-V module starts with a header of five 32-bit words, 20 bytes, so a file with
            // instructions is longer than that. The whole module consists of such words, hence the
            // multiple of 4 below.
            EXPECT_GT(fs::file_size(file), 20u) << file;
            EXPECT_EQ(fs::file_size(file) % 4, 0u) << file;
        }
    }
}

// Runs each case from the same ground on both sides and reports the largest channel difference.
// Differences do not stop the loop, so one run shows the failing cases together, told apart by the
// traced name.
TEST_F(GridPipelinesTest, EveryPipelineMatchesItsSoftwareCompositor)
{
    for (const ParityCase& c : parityCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> ground = groundPixels(c.opaqueGround);
        software->crispEdges = c.crisp;
        std::vector<uint8_t> expected = ground;
        c.software(*software, expected);
        // Guards against an empty success: if neither side drew anything, both frames would equal
        // the ground and the comparison would pass.
        ASSERT_NE(expected, ground) << "the case draws nothing on the processor";
        GridPushConstants block = constants(c.crisp);
        block.sheetSampling = c.sheet ? 1.0f : 0.0f;
        const std::vector<uint8_t> drawn = canvas->draw(c.pipeline(renderer), c.records.data(), c.stride, c.count,
            ground, block);
        // Checked before the message below indexes into the frame. A byte lies at (y * 48 + x) * 4
        // + channel, so channel 1 at (5, 2) is byte 405.
        ASSERT_EQ(drawn.size(), ground.size());
        const FrameDifference difference = compareFrames(drawn, expected, frameWidth);
        EXPECT_LE(difference.largest, c.tolerance)
            << "at (" << difference.x << ", " << difference.y << ") channel " << difference.channel << ": drawn "
            << int(drawn[(size_t(difference.y) * frameWidth + size_t(difference.x)) * 4 + size_t(difference.channel)])
            << ", software "
            << int(expected[(size_t(difference.y) * frameWidth + size_t(difference.x)) * 4 + size_t(difference.channel)]);
    }
}

TEST_F(GridPipelinesTest, SheetSamplingPushedAloneSwitchesGlyphsToTheSheetPath)
{
    // Stretched twice across: the atlas path filters, the sheet path picks texels.
    const GlyphInstance record = glyph(2.6f, 3.2f, 20, 12, 4, 6, 14, 18);
    const std::vector<uint8_t> ground = groundPixels(false);
    std::vector<uint8_t> sheet = ground;
    software->compositeLigatureGlyph(record, monoImage(*software), sheet, frameWidth, frameHeight,
        SoftwareRenderer::InkGround::InstanceColor);
    std::vector<uint8_t> atlas = ground;
    software->compositeGlyph(record, software->monoAtlas, atlas, frameWidth, frameHeight,
        SoftwareRenderer::InkGround::InstanceColor);
    // The two references must differ, or the checks below could not tell which path was taken.
    ASSERT_NE(sheet, atlas);

    // The whole block says atlas; the four bytes at offset 20 pushed afterwards decide.
    EXPECT_EQ(canvas->draw(renderer.gridPipeline(GridPipeline::glyph), &record, sizeof record, 1, ground,
                  constants(false), 1.0f),
        sheet);
    // The reverse order: the block asks for the sheet and the later push of 0 turns it back to the
    // atlas. Together the two draws show that the last push decides, whatever the block held.
    GridPushConstants sheetBlock = constants(false);
    sheetBlock.sheetSampling = 1;
    EXPECT_EQ(
        canvas->draw(renderer.gridPipeline(GridPipeline::glyph), &record, sizeof record, 1, ground, sheetBlock, 0.0f),
        atlas);
}

TEST_F(GridPipelinesTest, HalfShadeDithersAndOnlyBoxFillsReadTheShadeFloat)
{
    // Covers the whole frame, so no pixel is partly covered at an edge and each is either fully
    // painted or untouched.
    OverlayInstance record = overlay(0, 0, frameWidth, frameHeight, 0);
    record.color = { 1, 1, 1, 1 };
    record.shadeLevel = 0.5f;
    record.params0 = { 3, 0, 0, 0 }; // the dither's phase
    const std::vector<uint8_t> ground = groundPixels(true);
    const std::vector<uint8_t> shaded = canvas->draw(
        renderer.gridPipeline(GridPipeline::boxFill), &record, sizeof record, 1, ground, constants(false));
    ASSERT_EQ(shaded.size(), ground.size());
    for (int y = 0; y < frameHeight; ++y) {
        for (int x = 0; x < frameWidth; ++x) {
            const size_t at = (size_t(y) * frameWidth + size_t(x)) * 4;
            // Two of every four neighbours in a row are lit, and each row shifts the pattern by
            // two. In row 0, x = 0 gives 3 (unlit), x = 1 gives 4 & 3 = 0 and x = 2 gives 1 (both
            // lit), x = 3 gives 2 (unlit).
            const bool lit = ((x + 2 * y + 3) & 3) < 2;
            const std::vector<uint8_t> pixel(shaded.begin() + ptrdiff_t(at), shaded.begin() + ptrdiff_t(at) + 4);
            const std::vector<uint8_t> under(ground.begin() + ptrdiff_t(at), ground.begin() + ptrdiff_t(at) + 4);
            if (lit)
                EXPECT_EQ(pixel, (std::vector<uint8_t> { 255, 255, 255, 255 })) << x << ", " << y;
            else
                EXPECT_EQ(pixel, under) << x << ", " << y;
        }
    }

    // The overlay program does not read the float: kind 0 fills the same with it at 0.5 or 0.
    record.color = { 0.3f, 0.6f, 0.9f, 0.7f };
    const std::vector<uint8_t> withShade
        = canvas->draw(renderer.grid.overlayPipeline, &record, sizeof record, 1, ground, constants(false));
    // Nothing else in the record changes between the two draws, so a difference could come from
    // this field alone.
    record.shadeLevel = 0;
    const std::vector<uint8_t> withoutShade
        = canvas->draw(renderer.grid.overlayPipeline, &record, sizeof record, 1, ground, constants(false));
    // Two failed draws would both return nothing and compare equal, so the frame is checked first.
    ASSERT_FALSE(withShade.empty());
    EXPECT_EQ(withShade, withoutShade);
    std::vector<uint8_t> expected = ground;
    software->compositeOverlay(record, expected, frameWidth, frameHeight);
    EXPECT_EQ(withShade, expected);
}

TEST_F(VulkanRendererTest, AMissingShaderFailsTheBuildWithOneLineAndLeavesNothing)
{
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.path.empty());
    // Leaves out a box fill shader, although box fill is one pipeline among several: its absence
    // must fail the build as a whole.
    copyShaders(directory.path, "boxfill.frag.spv");
    renderer.switches.shaderDirectory = directory.path.string();

    // The second attempt shows that the first left no state behind that would change the outcome,
    // the message or the handles.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(renderer.buildGridPipelines());
        const std::string output = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(output, "vulkan: renderGrid could not build the grid pipelines\n") << "attempt " << attempt;
        EXPECT_FALSE(anyGridPipeline(renderer));
    }

    // With the file back the next attempt runs the whole sequence; the validation run reports anything
    // the failed attempts left behind when the device goes.
    copyShaders(directory.path, "");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(renderer.buildGridPipelines());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(renderer.grid.pipeline(GridPipeline::cell), VK_NULL_HANDLE);
    // Goes through the accessor that may build on request, and needs the shader that was missing
    // before.
    EXPECT_NE(renderer.gridPipeline(GridPipeline::boxFill), VK_NULL_HANDLE);
}

namespace {

// Refuses the "load grid" pass only.
VkResult refuseLoadGridPass(VkDevice device, const VkRenderPassCreateInfo* info, const VkAllocationCallbacks* allocator,
    VkRenderPass* pass)
{
    // Recognises the pass by its description, since creation passes no name. The attachment count
    // is tested first, so pAttachments[0] is read only when there is one.
    if (info->attachmentCount == 1 && info->pAttachments[0].loadOp == VK_ATTACHMENT_LOAD_OP_LOAD
        && info->pAttachments[0].initialLayout == VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // Passes the other descriptions on to Vulkan, so the steps before the refused one create real
    // objects.
    return vkCreateRenderPass(device, info, allocator, pass);
}

} // namespace

TEST_F(VulkanRendererTest, ARefusedLoadGridPassIsReportedAndTheNextAttemptStartsOver)
{
    renderer.switches.createRenderPass = refuseLoadGridPass;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer.buildGridPipelines());
    const std::string output = ::testing::internal::GetCapturedStderr();
    // The failing call is named first and the summary follows, so the log leads from cause to
    // consequence.
    EXPECT_EQ(linesStartingWith(output, ""),
        (std::vector<std::string> { "vulkan: vkCreateRenderPass failed building the load grid pass",
            "vulkan: renderGrid could not build the grid pipelines" }));
    EXPECT_NE(renderer.grid.renderPass, VK_NULL_HANDLE); // step 1 stood
    EXPECT_EQ(renderer.grid.loadRenderPass, VK_NULL_HANDLE);
    EXPECT_FALSE(anyGridPipeline(renderer));

    // Puts the real function back. The next build must then succeed although the grid render pass
    // from the failed attempt was still standing.
    renderer.switches.createRenderPass = vkCreateRenderPass;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(renderer.buildGridPipelines());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(renderer.grid.loadRenderPass, VK_NULL_HANDLE);
    EXPECT_NE(renderer.grid.mainSet, VK_NULL_HANDLE);
    EXPECT_NE(renderer.grid.ligatureSet, VK_NULL_HANDLE);
    // Standing pipelines are not built again.
    const VkPipeline cell = renderer.grid.pipeline(GridPipeline::cell);
    // Building again succeeds and keeps the same handle; command buffers recorded with it would be
    // left with a destroyed pipeline otherwise.
    EXPECT_TRUE(renderer.buildGridPipelines());
    EXPECT_EQ(renderer.grid.pipeline(GridPipeline::cell), cell);
    // Plain text's pipelines stand; one that plain text never draws with is made when first asked for,
    // once.
    EXPECT_NE(renderer.grid.pipeline(GridPipeline::glyphOneToOne), VK_NULL_HANDLE);
    // Reads the slot without creating anything. The call to gridPipeline after it does create the
    // pipeline, and a second call has to return the same handle.
    EXPECT_EQ(renderer.grid.pipeline(GridPipeline::colorGlyph), VK_NULL_HANDLE);
    const VkPipeline colour = renderer.gridPipeline(GridPipeline::colorGlyph);
    EXPECT_NE(colour, VK_NULL_HANDLE);
    EXPECT_EQ(renderer.gridPipeline(GridPipeline::colorGlyph), colour);
}

TEST_F(VulkanRendererTest, TheOverlayPipelineNeedsTheImagePassAndItsShaders)
{
    // No image pass has been made at this point, so the request is refused before shaders come
    // into it.
    EXPECT_FALSE(renderer.ensureOverlayPipeline());
    ASSERT_TRUE(renderer.ensureImagePipeline());
    EXPECT_NE(renderer.imagePass.inputAttachmentSet, VK_NULL_HANDLE);

    TemporaryDirectory directory;
    ASSERT_FALSE(directory.path.empty());
    // With the image pass in place, the missing vertex shader is the one remaining reason for
    // failure.
    copyShaders(directory.path, "overlay.vert.spv");
    renderer.switches.shaderDirectory = directory.path.string();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(renderer.ensureOverlayPipeline());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(renderer.grid.overlayPipeline, VK_NULL_HANDLE);

    // Completes the directory. The same call now succeeds, so an earlier refusal is not
    // remembered.
    copyShaders(directory.path, "");
    EXPECT_TRUE(renderer.ensureOverlayPipeline());
    EXPECT_NE(renderer.grid.overlayPipeline, VK_NULL_HANDLE);
}

TEST_F(VulkanRendererTest, GridSetsTakeTheirSheetsAndRepointTheMainSet)
{
    ASSERT_TRUE(renderer.buildGridPipelines());
    ASSERT_TRUE(renderer.ensureImagePipeline());
    // Sets need the mono atlas (empty: no ink anywhere) and the colour atlas.
    Halcyrune::Rendering::UnifontRasterizer face { 1, 0, 0 };
    // The atlas is constructed, created on the device, uploaded through a one-shot submission and
    // then told that the upload is done. didUpload comes last so that it follows a submission
    // known to have succeeded.
    renderer.caches.monoAtlas.emplace(cellWidth, cellHeight, int32_t(renderer.device.maxTargetWidth), 64);
    ASSERT_TRUE(renderer.caches.monoAtlas->create(renderer.device.handle, renderer.device.physical,
        renderer.device.queue, renderer.device.queueFamily,
        renderer.device.commandPool));
    ASSERT_TRUE(Halcyrune::Linux::submitOneShot(renderer.device.handle, renderer.device.queue,
        renderer.device.commandPool,
        [&](VkCommandBuffer commands) { return renderer.caches.monoAtlas->recordUpload(renderer.device.handle,
            commands); }));
    renderer.caches.monoAtlas->didUpload();
    renderer.caches.colorAtlas.emplace(face, 16);
    ASSERT_TRUE(renderer.caches.colorAtlas->create(renderer.device.handle, renderer.device.physical));
    ASSERT_TRUE(renderer.caches.colorAtlas->upload(renderer.device.handle, renderer.device.queue,
        renderer.device.commandPool));
    EXPECT_FALSE(renderer.writeGridSet(Halcyrune::Linux::GridSet::proportionalGlyph)) << "no sheet yet";
    ASSERT_TRUE(renderer.writeGridSet(Halcyrune::Linux::GridSet::main));
    EXPECT_TRUE(renderer.grid.mainSetWritten);

    GridCanvas canvas(renderer, frameWidth, frameHeight);
    ASSERT_TRUE(canvas.ready());
    // Filled in by hand because the constants helper belongs to the GridPipelinesTest fixture,
    // while this test builds its atlases itself on the base fixture.
    GridPushConstants block;
    block.viewportWidth = frameWidth;
    block.viewportHeight = frameHeight;
    block.cellWidth = cellWidth;
    block.cellHeight = cellHeight;
    const std::vector<uint8_t> ground = groundPixels(true);
    // An underline cut wherever its own source, the proportional glyph sheet (binding 4), has ink.
    DecorationInstance band;
    band.bandMin = { 0, 10 };
    band.bandMax = { 40, 12 };
    band.color = { 1, 1, 1, 1 };
    band.thickness = 1;
    band.skipInk = 1;
    band.inkRect = { 0, 0, 40, 16 };
    band.tapRadius = 1;
    // The low three bits name the band's own source, and 3 is the proportional glyph sheet. That
    // number is not the binding, which is 4. The left and right sources stay 0, the mono atlas.
    band.inkSheets = 3;
    band.inkClip = { 0, 0, 64, 64 };
    // From here the canvas draws with the renderer's own descriptor set instead of images bound
    // through bindImage.
    canvas.useSet(renderer.grid.mainSet);
    const std::vector<uint8_t> uncut
        = canvas.draw(renderer.gridPipeline(GridPipeline::decoration), &band, sizeof band, 1, ground, block);
    // An empty result would also differ from the ground and let the next check pass on a failed
    // draw.
    ASSERT_FALSE(uncut.empty());
    EXPECT_NE(uncut, ground) << "the mono atlas stands in for the missing sheet and has no ink";

    Halcyrune::Linux::VulkanCoverageSheet& sheet = renderer.caches.proportionalGlyphSheetImage;
    // The 64 by 64 size matches inkClip, so the whole area the band may sample lies inside the
    // sheet.
    ASSERT_TRUE(sheet.create(renderer.device.handle, renderer.device.physical, 64, 64));
    const std::vector<uint8_t> ink(64 * 64, 255);
    ASSERT_TRUE(sheet.upload(renderer.device.handle, renderer.device.queue, renderer.device.commandPool, ink));
    // Writing this set also repoints binding 4 of the main set. The draw below uses that main set
    // without a second call to writeGridSet for it.
    ASSERT_TRUE(renderer.writeGridSet(Halcyrune::Linux::GridSet::proportionalGlyph));
    EXPECT_TRUE(renderer.grid.proportionalGlyphSetWritten);
    EXPECT_FALSE(renderer.grid.ligatureSetWritten);
    EXPECT_EQ(
        canvas.draw(renderer.gridPipeline(GridPipeline::decoration), &band, sizeof band, 1, ground, block), ground)
        << "the main set's binding 4 now reads the sheet, which is all ink";

    // The sheet's own set reads the sheet at binding 0 as well.
    const GlyphInstance record = glyph(4, 4, 8, 8, 0, 0, 8, 8);
    canvas.useSet(renderer.grid.proportionalGlyphSet);
    const std::vector<uint8_t> inked
        = canvas.draw(renderer.gridPipeline(GridPipeline::glyph), &record, sizeof record, 1, ground, block);
    ASSERT_FALSE(inked.empty());
    // Pixel (5, 5) lies inside the glyph, which covers 4 to 12 both ways, and starts at byte (5 *
    // 48 + 5) * 4 = 980. Full ink gives the glyph's own colour: 0.95 * 255 = 242.25 becomes 242,
    // 0.85 * 255 = 216.75 becomes 217, and 0.1 * 255 = 25.5 becomes 26.
    EXPECT_EQ((std::vector<uint8_t>(inked.begin() + (5 * frameWidth + 5) * 4, inked.begin() + (5 * frameWidth + 5) * 4 + 4)),
        (std::vector<uint8_t> { 242, 217, 26, 255 }));

    // Rebuilding the atlas invalidates what the sets point at, so both flags drop and the sets
    // have to be written again before the next draw with them.
    renderer.rebuildAtlas();
    EXPECT_FALSE(renderer.grid.mainSetWritten);
    EXPECT_FALSE(renderer.grid.proportionalGlyphSetWritten);
}
