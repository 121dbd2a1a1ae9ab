// The GPU mono atlas's slot grid and the staging of whole coverage planes into it, the path by which
// soft-font glyphs reach the atlas; no fonts, terminal or device: the atlas's image is its CPU copy.

#include <cstdint>
#include <span>
#include <vector>

#include "selftests/SelfTestModes.h"
#include "gpu/VulkanGlyphAtlas.h"
#include "platform/Log.h"
#include "rendering/UnifontRasterizer.h"

namespace Halcyrune::App {

// Stages a patterned plane into slot 1 and reads the atlas's bytes back around it. Refusals are
// tried first and the good plane last, so that a refused call which wrote something is still
// visible.
int runSmokeSoftFont(ModeCall const&)
{
    constexpr char const* name = "smoke-softfont";
    Rendering::UnifontRasterizer face(1, 0, 0);
    Linux::VulkanGlyphAtlas atlas(8, 16, face, 4096, 0);
    int32_t const columns = int32_t(atlas.columns());
    int32_t const slotWidth = atlas.slotWidth();
    int32_t const slotHeight = atlas.slotHeight();
    int32_t const slots = atlas.slotCount();
    // Taken once and read again after staging, so the checks rely on the atlas writing into this
    // same storage.
    std::span<uint8_t const> const image = atlas.pixels();
    int32_t const pitch = atlas.atlasWidth();
    auto failed = [&](char const* check) { PAL::logLine(stderr, "{}: FAIL: {}", name, check); };

    // The lambdas below divide by the column count, so a grid without columns must return before
    // they run.
    if (columns < 1 || slotWidth < 1 || slotHeight < 1) {
        failed("the atlas reports a slot grid");
        if (slots <= columns)
            failed("the atlas holds more than one row of slots");
        return 1;
    }
    // A second row is needed because slot columns + 1, directly below slot 1, is one of the
    // neighbours checked.
    if (slots <= columns) {
        failed("the atlas holds more than one row of slots");
        return 1;
    }

    // The byte of the slot's box at (x, y), 0 outside the image.
    auto slotByte = [&](int32_t slot, int32_t x, int32_t y) -> uint8_t {
        // Slots run left to right, then down. Slot columns + 1 is row 1, column 1, so its first
        // byte is at slotHeight * pitch + slotWidth.
        std::size_t const index = std::size_t((slot / columns) * slotHeight + y) * std::size_t(pitch)
            + std::size_t((slot % columns) * slotWidth + x);
        return index < image.size() ? image[index] : 0;
    };
    auto blank = [&](int32_t slot) {
        for (int32_t y = 0; y < slotHeight; ++y)
            for (int32_t x = 0; x < slotWidth; ++x)
                if (slotByte(slot, x, y) != 0)
                    return false;
        return true;
    };
    // The pattern counts from 1 to 255 and starts again, so it never holds 0: a byte that was not
    // written cannot pass for a correct one.
    std::vector<uint8_t> plane(std::size_t(slotWidth) * std::size_t(slotHeight));
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint8_t(i % 255 + 1);

    bool pass = true;
    // Records a failure and carries on, so one run reports every check that does not hold.
    auto check = [&](bool holds, char const* text) {
        if (!holds) {
            failed(text);
            pass = false;
        }
    };
    // The later untouched checks prove something only if these slots were blank to begin with.
    check(blank(1) && blank(2) && blank(columns + 1), "the slots start blank");
    check(!atlas.stageMonoCoverage(1, std::span(plane).first(plane.size() - 1)), "a short plane is refused");
    check(!atlas.stageMonoCoverage(1, {}), "an empty plane is refused");
    check(!atlas.stageMonoCoverage(-1, plane), "a negative slot is refused");
    // Slots count from 0, so the slot count itself is the first index out of range.
    check(!atlas.stageMonoCoverage(slots, plane), "a slot past the end is refused");
    check(blank(1), "a refused plane wrote nothing");
    check(atlas.stageMonoCoverage(1, plane), "a correctly shaped plane is staged");
    int misplaced = 0;
    for (int32_t y = 0; y < slotHeight; ++y)
        for (int32_t x = 0; x < slotWidth; ++x)
            misplaced += slotByte(1, x, y) != plane[std::size_t(y) * std::size_t(slotWidth) + std::size_t(x)];
    check(misplaced == 0, "every byte landed where the slot box says it goes");
    check(blank(2), "the slot to the right is untouched");
    check(blank(columns + 1), "the slot below is untouched");

    PAL::logLine(stdout, "{}: slot={}x{} columns={} misplaced={} -- {}", name, slotWidth, slotHeight, columns,
        misplaced, pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

} // namespace Halcyrune::App
