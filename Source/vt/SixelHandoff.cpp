/*
 * Takes a finished sixel payload from the terminal, has it decoded into RGBA pixels and places the
 * picture at the cell where its header ended. dcsH_sixel measures the payload, refuses what is too
 * large and copies all the decode needs into a job, so that decodeJob never touches the terminal.
 * The job goes to whoever accepts the offered decode, else to the terminal's own queue, and
 * sixelDecodeCompletion places the result if the terminal's decode generation is still the job's.
 * Exactly one owner holds the job at each stage, and the last one deletes it.
 */
#include "vt/DeviceControl.h"

#include "platform/TaskQueue.h"
#include "screen/Scrolling.h"
#include "vt/Parser.h"
#include "vt/Services.h"
#include "vt/Sixel.h"
#include "vt/Terminal.h"
#include "vt/WaitingDecodes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Halcyrune::VT {

namespace {

constexpr std::int32_t sixelInitialCapacity = 65536;
constexpr std::int64_t tallestOutput = 65535;
constexpr int defaultCellWidth = 6;
constexpr int defaultCellHeight = 12;

// Rounds up, for a of at least 0 and b above 0: 13 over 6 gives 18 / 6 = 3.
std::int64_t ceilDivide(std::int64_t a, std::int64_t b)
{
    return (a + b - 1) / b;
}

void releaseSixelPayload(Terminal& terminal)
{
    // A buffer that grew past the initial capacity is given back; a smaller one is kept for the
    // next payload. The length and the overflow mark are cleared either way, so the next payload
    // starts empty.
    if (terminal.strings.sixelPayloadCapacity > sixelInitialCapacity) {
        std::free(terminal.strings.sixelPayload);
        terminal.strings.sixelPayload = nullptr;
        terminal.strings.sixelPayloadCapacity = 0;
    }
    terminal.strings.sixelPayloadLength = 0;
    terminal.strings.sixelPayloadOverflow = false;
}

// The vertical stretch: the raster attributes' aspect ratio, else the one P1 selects.
void verticalScale(const SixelDecodeJob& job, std::int64_t& numerator, std::int64_t& denominator)
{
    // Both halves must be present for the ratio to count; one zero sends the choice to P1. The
    // result is numerator over denominator, so 2 and 1 double the height.
    if (job.decoder.aspectNumerator != 0 && job.decoder.aspectDenominator != 0) {
        numerator = job.decoder.aspectNumerator;
        denominator = std::max(job.decoder.aspectDenominator, 1);
        return;
    }
    denominator = 1;
    switch (job.p1) {
    case 2: numerator = 5; break;
    case 3:
    case 4: numerator = 3; break;
    case 7:
    case 8:
    case 9: numerator = 1; break;
    default: numerator = 2; break; // 0, 1, 5, 6 and above 9
    }
}

// Paints the decoded indices into RGBA pixels at the placed size: the decoded width, and the decoded
// height stretched by the aspect ratio.
void paintJob(SixelDecodeJob& job)
{
    std::int64_t numerator = 1;
    std::int64_t denominator = 1;
    verticalScale(job, numerator, denominator);
    // The decoded size is placed; the indices keep the measured stride and height.
    const std::int64_t stride = job.width;
    // The decoder's size is capped by the measured one, since the index buffer was allocated for
    // the measured size and a larger value would read past it.
    const std::int64_t width = std::min<std::int64_t>(job.decoder.width, job.width);
    const std::int64_t height = std::min<std::int64_t>(job.decoder.height, job.height);
    if (width < 1 || height < 1)
        return;
    // 100 decoded rows at 2:1 become 200, and at 1:3 they become 34, as a partial row counts
    // whole.
    const std::int64_t outputHeight = std::min(ceilDivide(height * numerator, denominator), tallestOutput);
    // The pixel limit is tested again because the stretch comes after the measurement: 4096 x 4096
    // passes there, but at 2:1 it needs 4096 x 8192 and is dropped. Returning here leaves
    // job.pixels null, which the completion takes as nothing to place.
    if (outputHeight < 1 || width * outputHeight > largestSixelPixels)
        return;

    std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(width * outputHeight * 4)]);
    if (!pixels)
        return;
    // The painted flags follow the indices in the same allocation, so they start after the
    // measured stride times the measured height, not after the decoded size.
    const std::uint8_t* painted = job.p2 == 1 ? job.indices.get() + stride * job.height : nullptr;
    for (std::int64_t row = 0; row < outputHeight; ++row) {
        // Each output row repeats or skips whole source rows. With 3 rows stretched to 6, rows 0
        // to 5 read sources 0, 0, 1, 1, 2, 2, and the result stays below height.
        const std::int64_t source = row * height / outputHeight;
        for (std::int64_t column = 0; column < width; ++column) {
            const std::int64_t index = source * stride + column;
            std::uint8_t* pixel = pixels.get() + (row * width + column) * 4;
            if (painted && !painted[index]) {
                std::memset(pixel, 0, 4);
                continue;
            }
            const std::uint8_t* colour = job.decoder.registers[job.indices[static_cast<std::size_t>(index)]];
            pixel[0] = colour[0];
            pixel[1] = colour[1];
            pixel[2] = colour[2];
            pixel[3] = 255;
        }
    }
    job.pixels = std::move(pixels);
    job.pixelWidth = width;
    job.pixelHeight = outputHeight;
}

// The decode and the painting: they read and write only the job, so they may run without the model lock.
void decodeJob(void* context)
{
    SixelDecodeJob& job = *static_cast<SixelDecodeJob*>(context);
    const std::int64_t pixels = std::int64_t {job.width} * job.height;
    const bool transparent = job.p2 == 1;
    // The buffer is zeroed, so a pixel the decoder leaves alone has register 0 and, with P2 = 1, a
    // clear painted flag that paintJob turns into a transparent pixel.
    job.indices.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(transparent ? pixels * 2 : pixels)]());
    if (!job.indices || !job.decode) {
        job.status = -1;
        return;
    }
    const std::span<std::uint8_t> indices(job.indices.get(), static_cast<std::size_t>(pixels));
    // With private registers the decoder gets null in place of the shared colours; otherwise it
    // gets the copy held in the job, not the terminal's live table.
    job.status = job.decode(std::string_view(job.payload.get(), static_cast<std::size_t>(job.payloadLength)), indices,
                            job.width, job.height, job.decoder, transparent ? job.indices.get() + pixels : nullptr,
                            job.privateRegisters ? nullptr : job.sharedRegisters);
    job.payload.reset();
    if (job.status == 0)
        paintJob(job);
    job.indices.reset();
}

// Where the cursor goes after the image: its last row, scrolling as needed, at the start column or,
// with mode 8452, just right of it.
void moveCursorPastImage(Terminal& terminal, const SixelDecodeJob& job, int cellColumns, int cellRows)
{
    Screen::State& screen = *terminal.activeScreen();
    const int column = screen.cursorColumn;
    // The image's last row, which may lie below the screen. From row 20, an image of 5 rows ends
    // at 24; with the bottom margin at 23 the region scrolls by 1 and the cursor lands on 23.
    const int target = screen.cursorRow + cellRows - 1;
    const bool inRegion = screen.cursorRow >= screen.marginTop && screen.cursorRow <= screen.marginBottom;
    // A cursor outside the vertical margins is held at the last screen row, and nothing scrolls
    // for it.
    const int bottom = inRegion ? screen.marginBottom : terminal.rows - 1;
    const bool outsideMargins =
        terminal.leftRightMarginMode && (column < screen.marginLeft || column > screen.marginRight);
    if (target > bottom && inRegion && !outsideMargins)
        Screen::scrollRegionUpBy(terminal, target - bottom);
    Screen::State& after = *terminal.activeScreen();
    after.cursorRow = std::min(target, bottom);
    after.cursorColumn = job.startColumn < terminal.columns ? job.startColumn : terminal.columns - 1;
    after.pendingWrap = 0;
    if (!job.cursorRight)
        return;
    const int right = after.cursorColumn + cellColumns;
    if (right < terminal.columns) {
        after.cursorColumn = right;
        return;
    }
    // The image reaches the right edge, so the cursor waits in the last column and, with autowrap
    // on, the next character wraps.
    after.cursorColumn = terminal.columns - 1;
    after.pendingWrap = terminal.autowrapMode ? 1 : 0;
}

void placeImage(SixelDecodeJob& job)
{
    Terminal& terminal = *job.terminal;
    const std::int64_t width = job.pixelWidth;
    const std::int64_t outputHeight = job.pixelHeight;
    const PixelSize cell = terminal.windowFacts.cellPixelSize;
    const bool published = cell.width > 0 && cell.height > 0;
    // Without a known cell size 6 x 12 is assumed, so a 100 x 100 picture claims 17 columns and 9
    // rows.
    const int cellWidth = published ? cell.width : defaultCellWidth;
    const int cellHeight = published ? cell.height : defaultCellHeight;
    const int cellColumns = static_cast<int>(std::max<std::int64_t>(ceilDivide(width, cellWidth), 1));
    const int cellRows = static_cast<int>(std::max<std::int64_t>(ceilDivide(outputHeight, cellHeight), 1));

    Screen::State& screen = *terminal.activeScreen();
    // The store call is given no position, so the cursor has to stand at the image's start before
    // it. The clamp covers a start cell outside the terminal's present size.
    screen.cursorRow = std::min<int>(job.startRow, terminal.rows - 1);
    screen.cursorColumn = std::min<int>(job.startColumn, terminal.columns - 1);
    screen.pendingWrap = 0;
    const auto store = terminal.services().storeRGBAImage;
    // If the store is absent or refuses, the cursor stays at the start cell and the shared
    // registers keep their colours.
    if (!store || !store(terminal, job.pixels, static_cast<std::int32_t>(width), static_cast<std::int32_t>(outputHeight)))
        return;
    job.pixels.release(); // the image store owns them now

    if (!job.displayMode)
        moveCursorPastImage(terminal, job, cellColumns, cellRows);
    // Colours this image defined carry over to later ones, but only once it has been placed and
    // only when registers are shared.
    if (!job.privateRegisters)
        std::memcpy(terminal.sixelColorRegisters, job.decoder.registers, sizeof terminal.sixelColorRegisters);
}

void freeJob(void* context)
{
    delete static_cast<SixelDecodeJob*>(context);
}

} // namespace

void sixelDecodeCompletion(void* context)
{
    // Owning the job from the first line frees it on each path out, placed or not.
    std::unique_ptr<SixelDecodeJob> job(static_cast<SixelDecodeJob*>(context));
    job->payload.reset();
    if (!job->terminal || job->terminal->decodeGeneration != job->generation || job->status != 0 || !job->pixels)
        return;
    placeImage(*job);
}

void dcsH_sixel(Terminal& terminal)
{
    const Services& services = terminal.services();
    if (terminal.strings.sixelPayloadOverflow || !services.measureSixel) {
        releaseSixelPayload(terminal);
        return;
    }
    const std::string_view payload(terminal.strings.sixelPayload ? terminal.strings.sixelPayload : "",
                                   static_cast<std::size_t>(terminal.strings.sixelPayloadLength));
    SixelMeasurement size;
    const bool measured = services.measureSixel(payload, sixelMeasureLimit, size);
    // A band is six pixel rows, so a height of 13 makes 3 bands. At width 100 the payload may then
    // paint up to 100 x 512 x 3 = 153600 columns, which bounds the decode work of a small image
    // painted over and over.
    const std::int64_t bands = ceilDivide(size.height, 6);
    if (!measured || size.width < 1 || size.width > largestSixelSide || size.height < 1
        || size.height > largestSixelSide || std::int64_t {size.width} * size.height > largestSixelPixels
        || size.paintedColumns > std::int64_t {size.width} * 512 * bands) {
        releaseSixelPayload(terminal);
        return;
    }

    std::unique_ptr<SixelDecodeJob> job(new (std::nothrow) SixelDecodeJob);
    if (job)
        job->payload.reset(new (std::nothrow) char[payload.size() + 1]);
    if (!job || !job->payload) {
        releaseSixelPayload(terminal);
        return;
    }
    // The view points into the terminal's buffer, so the copy must be made before
    // releaseSixelPayload frees or reuses it.
    std::memcpy(job->payload.get(), payload.data(), payload.size());
    job->payloadLength = static_cast<std::int32_t>(payload.size());
    job->terminal = &terminal;
    job->decode = services.decodeSixel;
    job->generation = terminal.decodeGeneration;
    job->startRow = terminal.parser.sixelStartRow;
    job->startColumn = terminal.parser.sixelStartColumn;
    job->width = static_cast<std::uint16_t>(size.width);
    job->height = static_cast<std::uint16_t>(size.height);
    const Parameters& parameters = terminal.parser.dcsParameters;
    // Clamped before narrowing, as 256 would otherwise become 0 and select another meaning.
    job->p1 = static_cast<std::uint8_t>(std::min(parameters.valueOr(0, 0), 255));
    job->p2 = static_cast<std::uint8_t>(std::min(parameters.valueOr(1, 0), 255));
    job->p3 = static_cast<std::uint8_t>(std::min(parameters.valueOr(2, 0), 255));
    job->displayMode = terminal.sixelDisplayMode;
    job->cursorRight = terminal.sixelCursorRight;
    job->privateRegisters = terminal.privateColorRegisters;
    if (!job->privateRegisters)
        std::memcpy(job->sharedRegisters, terminal.sixelColorRegisters, sizeof job->sharedRegisters);
    releaseSixelPayload(terminal);

    // A true result means the job has been taken over, so the pointer is let go without deleting.
    // On false it is still owned here.
    if (offerDecode(terminal, {decodeJob, sixelDecodeCompletion, freeJob, job.get()})) {
        job.release();
        return;
    }
    if (!terminal.sixelDecodeQueue)
        terminal.sixelDecodeQueue.reset(new (std::nothrow) TaskQueue);
    if (!terminal.sixelDecodeQueue)
        return;
    // The release hands the job to the queue, and sixelDecodeCompletion takes ownership back when
    // it is called.
    terminal.sixelDecodeQueue->submit(decodeJob, job.release());
    terminal.sixelDecodeQueue->drain(sixelDecodeCompletion);
}

void discardPendingSixelDecodes(Terminal* terminal)
{
    // Draining with freeJob deletes the jobs without placing their images.
    if (terminal && terminal->sixelDecodeQueue)
        terminal->sixelDecodeQueue->drain(freeJob);
}

void resetSixelAccumulator(Terminal* terminal)
{
    if (!terminal)
        return;
    // Frees the buffer whatever its capacity, unlike releaseSixelPayload.
    std::free(terminal->strings.sixelPayload);
    terminal->strings.sixelPayload = nullptr;
    terminal->strings.sixelPayloadCapacity = 0;
    terminal->strings.sixelPayloadLength = 0;
    terminal->strings.sixelPayloadOverflow = false;
    clearDCSHeader(*terminal);
    Parser::State& state = terminal->parser.parserState;
    // Only the DCS states are left for Ground; a parser in the middle of any other sequence goes
    // on undisturbed.
    if (state == Parser::State::DCSHeader || state == Parser::State::DCSPayload || state == Parser::State::DCSEscape)
        state = Parser::State::Ground;
}

} // namespace Halcyrune::VT
