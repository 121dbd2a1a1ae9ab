/*
 * Turns a sixel payload into palette indices in a buffer the caller owns, with an optional opacity
 * mask, and can estimate the size beforehand without drawing. Both walks read one character at a
 * time and share the same parsing of numbers and repeats; characters they do not know are skipped.
 * While decoding, a state record carries the position, the current register and the painted extent
 * from one sextet to the next. Pixels outside the capacity are dropped and noted as overflow,
 * which ends up in the truncated flag.
 */
#include "media/SixelDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Halcyrune::Image::Sixel {

namespace {

// The VT340's sixteen colours in percent; the other registers are black.
constexpr std::uint8_t vt340Percent[16][3] = {
    {0, 0, 0},    {20, 20, 80}, {80, 13, 13}, {20, 80, 20}, {80, 20, 80}, {20, 80, 80},
    {80, 80, 20}, {53, 53, 53}, {26, 26, 26}, {33, 33, 60}, {60, 26, 26}, {33, 60, 33},
    {60, 33, 60}, {33, 60, 60}, {60, 60, 33}, {80, 80, 80},
};

std::uint8_t percentToByte(std::int32_t percent)
{
    // Adding 50 rounds to nearest: 50 percent gives (12750 + 50) / 100 = 128.
    return static_cast<std::uint8_t>((std::clamp(percent, 0, 100) * 255 + 50) / 100);
}

bool isSixel(char c)
{
    // The 64 characters from '?' to '~', so that subtracting 0x3F yields six pixel bits.
    return c >= 0x3F && c <= 0x7E;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The count of a repeat, leaving the cursor on the sixel it repeats; false when none follows (the
// repeat is dropped and that character is read as it is).
bool readRepeat(const char*& cursor, const char* end, std::int32_t& count)
{
    // Only one number is taken, along with a ';' right after it. "!5;~" therefore repeats '~' five
    // times, while "!5;6~" stops at the '6', drops the repeat and draws '~' once.
    parseParameters(cursor, end, &count, 1);
    return cursor < end && isSixel(*cursor);
}

} // namespace

void defaultPalette(std::span<std::uint8_t, 768> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t {0});
    // The factor 51 / 20 is 255 / 100, with 10 added for rounding: 53 percent becomes 2713 / 20 =
    // 135.
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            out[static_cast<std::size_t>(i * 3 + c)]
                = static_cast<std::uint8_t>((std::min<int>(vt340Percent[i][c], 100) * 51 + 10) / 20);
}

// Reads numbers separated by ';' and returns how many were stored, at least one when maximum is
// positive, because a missing number counts as 0. "5;;7" with room for four gives 5, 0, 7 and
// returns 3. Entries past the returned count keep their old values, so callers must look at the
// count before using them.
int parseParameters(const char*& cursor, const char* end, std::int32_t* out, int maximum)
{
    int count = 0;
    for (;;) {
        std::int32_t value = 0;
        while (cursor < end && isDigit(*cursor)) {
            // Capping at every digit holds a long number at the limit instead of letting it keep
            // growing.
            value = std::min(value * 10 + (*cursor - '0'), largestParameter);
            ++cursor;
        }
        if (count < maximum)
            out[count++] = value;
        if (cursor >= end || *cursor != ';')
            return count;
        ++cursor;
        if (count >= maximum)
            return count;
    }
}

void hlsPercentToRGB(std::int32_t hue, std::int32_t lightness, std::int32_t saturation, std::uint8_t* out)
{
    hue %= 360;
    if (hue < 0)
        hue += 360;
    const std::int32_t l = std::clamp(lightness, 0, 100);
    const std::int32_t s = std::clamp(saturation, 0, 100);
    // Sixel hue starts at blue, with red at 120 and green at 240, so it is turned to the usual
    // circle where red is 0.
    const std::int32_t h = hue < 120 ? hue + 240 : hue - 120;
    const std::int32_t span = l < 50 ? 2 * l : 200 - 2 * l;
    // Chroma is the spread between the strongest and weakest channel, and m lifts all three to the
    // wanted lightness. Hue 150, lightness 50, saturation 100 gives h 30, chroma 100, x 50 and m
    // 0: red 100, green 50, blue 0 percent, or bytes 255, 128, 0.
    const std::int32_t chroma = s * span / 100;
    const std::int32_t within = h % 120;
    const std::int32_t d = within < 60 ? within : 120 - within;
    const std::int32_t x = chroma * d / 60;
    const std::int32_t m = l - s * span / 200;
    std::int32_t rgb[3] = {};
    switch (h / 60) {
    case 0: rgb[0] = chroma, rgb[1] = x; break;
    case 1: rgb[0] = x, rgb[1] = chroma; break;
    case 2: rgb[1] = chroma, rgb[2] = x; break;
    case 3: rgb[1] = x, rgb[2] = chroma; break;
    case 4: rgb[0] = x, rgb[2] = chroma; break;
    default: rgb[0] = chroma, rgb[2] = x; break;
    }
    for (int c = 0; c < 3; ++c)
        out[c] = percentToByte(rgb[c] + m);
}

// Paints one sextet, repeated count times to the right, and moves x on. With width 10, x 8 and
// count 5, two columns are painted, overflow is set and x stops at 10.
void emitSextet(DecoderState& state, std::uint8_t bits, std::int32_t count)
{
    const std::int32_t width = state.capacityWidth;
    if (state.x < 0 || state.x >= width) {
        // Blank sixels beyond the right edge lose no pixels, so they do not count as overflow.
        if (bits != 0)
            state.overflow = true;
        state.x = width;
        return;
    }
    const std::int32_t room = width - state.x;
    const std::int32_t n = std::min(std::max(count, 1), room);
    const bool tooLong = count > room;
    if (bits != 0) {
        if (tooLong)
            state.overflow = true;
        bool painted = false;
        // Each pass clears the lowest set bit. Bit 0 is the top row, so bits 5 paint rows y and y
        // + 2.
        for (unsigned remaining = bits; remaining != 0; remaining &= remaining - 1) {
            const std::int32_t row = state.y + std::countr_zero(remaining);
            if (row < 0 || row >= state.capacityHeight) {
                state.overflow = true;
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(width)
                + static_cast<std::size_t>(state.x);
            if (n == 1) {
                state.indices[at] = state.color;
                if (state.opacity)
                    state.opacity[at] = 1;
            } else {
                std::memset(state.indices + at, state.color, static_cast<std::size_t>(n));
                // The mask tells a pixel painted with register 0 from one never painted, as both
                // hold index 0.
                if (state.opacity)
                    std::memset(state.opacity + at, 1, static_cast<std::size_t>(n));
            }
            state.rowsUsed = std::max(state.rowsUsed, row + 1);
            painted = true;
        }
        // Only painted pixels widen the image; blank sixels move x alone.
        if (painted)
            state.widest = std::max(state.widest, state.x + n);
    }
    state.x = tooLong ? width : state.x + std::max(count, 1);
}

// Sizes a payload without looking at pixel bits. Blank sixels therefore widen the result and each
// band counts six full rows, so it can exceed what decode reports. "~-~" measures 1 by 12 with a
// count of 2, given enough capacity.
Measurement measurePayload(std::string_view payload, std::int32_t capacityWidth, std::int32_t capacityHeight)
{
    const char* cursor = payload.data();
    const char* end = cursor + payload.size();
    const std::int64_t limitWidth = std::max(capacityWidth, 0);
    std::int64_t x = 0;
    std::int64_t widest = 0;
    std::int64_t bands = 1;
    std::int64_t count = 0;
    std::int32_t declaredWidth = 0;
    std::int32_t declaredHeight = 0;
    std::int32_t parameters[5] = {};
    while (cursor < end) {
        const char c = *cursor++;
        if (isSixel(c)) {
            if (x < limitWidth) {
                ++x;
                ++count;
            }
            widest = std::max(widest, x);
            continue;
        }
        switch (c) {
        case '!': {
            if (!readRepeat(cursor, end, parameters[0]))
                break;
            ++cursor;
            // The step ends at the right edge, so a huge repeat adds no more than the columns
            // left: with width 10 and x 7, "!9~" adds 3.
            const std::int64_t step = std::min({std::int64_t {std::max(parameters[0], 1)}, 2 * limitWidth,
                                                std::max<std::int64_t>(limitWidth - x, 0)});
            x += step;
            count += step;
            widest = std::max(widest, x);
            break;
        }
        case '"':
            if (parseParameters(cursor, end, parameters, 4) == 4) {
                declaredWidth = parameters[2];
                declaredHeight = parameters[3];
            }
            break;
        case '#': parseParameters(cursor, end, parameters, 5); break;
        case '-':
            ++bands;
            x = 0;
            break;
        case '$': x = 0; break;
        default: break;
        }
    }
    Measurement result;
    // The capacity is applied last and wins over the minimum of 1.
    result.width = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max({std::int64_t {declaredWidth}, widest, std::int64_t {1}}), capacityWidth));
    result.height = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::max({std::int64_t {declaredHeight}, 6 * bands, std::int64_t {1}}), capacityHeight));
    result.count = count;
    return result;
}

// Returns -2 for a missing buffer or zero capacity, otherwise 0, even when the image was cut. The
// index buffer, and the opacity buffer if given, must hold capacityWidth × capacityHeight bytes;
// the image keeps pointers to them, so they must outlive its use.
int decode(std::string_view payload, std::uint8_t* indices, std::uint16_t capacityWidth,
           std::uint16_t capacityHeight, Image* out, std::uint8_t* opacity, std::span<const std::uint8_t> palette)
{
    if (!out || !indices || capacityWidth == 0 || capacityHeight == 0)
        return -2;
    if (palette.size() == 768)
        std::memcpy(out->palette, palette.data(), 768);
    else
        defaultPalette(std::span<std::uint8_t, 768>(&out->palette[0][0], 768));
    const std::size_t area = std::size_t {capacityWidth} * capacityHeight;
    std::memset(indices, 0, area);
    if (opacity)
        std::memset(opacity, 0, area);
    out->stride = capacityWidth;
    out->indices = indices;
    out->opacity = opacity;
    out->aspectNumerator = 0;
    out->aspectDenominator = 0;

    DecoderState state;
    state.indices = indices;
    state.opacity = opacity;
    state.capacityWidth = capacityWidth;
    state.capacityHeight = capacityHeight;
    state.out = out;
    std::int32_t declaredWidth = 0;
    std::int32_t declaredHeight = 0;
    std::int32_t parameters[5] = {};

    const char* cursor = payload.data();
    const char* end = cursor + payload.size();
    while (cursor < end) {
        const char c = *cursor++;
        if (isSixel(c)) {
            emitSextet(state, static_cast<std::uint8_t>(c - 0x3F), 1);
            continue;
        }
        switch (c) {
        case '!': {
            if (!readRepeat(cursor, end, parameters[0]))
                break;
            // Twice the width still exceeds any room left, so the cap does not hide an overflow
            // from emitSextet.
            const std::int32_t times = std::min(std::max(parameters[0], 1), 2 * std::int32_t {capacityWidth});
            emitSextet(state, static_cast<std::uint8_t>(*cursor - 0x3F), times);
            ++cursor;
            break;
        }
        case '"': {
            const int read = parseParameters(cursor, end, parameters, 4);
            if (read >= 2) {
                out->aspectNumerator = static_cast<std::uint16_t>(std::clamp(parameters[0], 0, 65535));
                out->aspectDenominator = static_cast<std::uint16_t>(std::clamp(parameters[1], 0, 65535));
            }
            if (read == 4) {
                declaredWidth = parameters[2];
                declaredHeight = parameters[3];
            }
            break;
        }
        case '#': {
            const int read = parseParameters(cursor, end, parameters, 5);
            // The numbers are already consumed, so an unknown register is skipped whole and the
            // current colour stays.
            if (parameters[0] > 255)
                break;
            // Fewer than five numbers only select the register. "#1;2;100;0;0" sets register 1 to
            // 255, 0, 0 and selects it; pixels already drawn with it change too, as they store
            // only its number.
            if (read == 5) {
                std::uint8_t* reg = out->palette[parameters[0]];
                if (parameters[1] == 2) {
                    reg[0] = percentToByte(parameters[2]);
                    reg[1] = percentToByte(parameters[3]);
                    reg[2] = percentToByte(parameters[4]);
                } else {
                    hlsPercentToRGB(parameters[2], parameters[3], parameters[4], reg);
                }
            }
            state.color = static_cast<std::uint8_t>(parameters[0]);
            break;
        }
        case '-':
            state.y += 6;
            state.x = 0;
            break;
        // Returning without moving down lets another colour be drawn over the same band.
        case '$': state.x = 0; break;
        default: break;
        }
    }

    // A declared size replaces the painted extent even when smaller. Declared width 1000 with
    // capacity 800 gives width 800 and sets truncated.
    const std::int32_t width = declaredWidth >= 1 ? declaredWidth : state.widest;
    const std::int32_t height = declaredHeight >= 1 ? declaredHeight : state.rowsUsed;
    out->width = static_cast<std::uint16_t>(std::clamp<std::int32_t>(width, 0, capacityWidth));
    out->height = static_cast<std::uint16_t>(std::clamp<std::int32_t>(height, 0, capacityHeight));
    out->truncated = width > capacityWidth || height > capacityHeight || state.overflow ? 1 : 0;
    return 0;
}

} // namespace Halcyrune::Image::Sixel
