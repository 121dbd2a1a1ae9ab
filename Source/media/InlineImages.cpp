/*
 * Turns the text of an inline image sequence into a picture placed at the cursor.
 * handleInlineImage splits arguments from base64 data, puts both into a heap job and offers that
 * job to the terminal's decode queue; when the offer is declined, it runs and completes the job on
 * the spot. The run step touches nothing but the job, while the completion step reads the
 * terminal's grid, cell size and cursor, so it must come second. Sizing is a pure calculation that
 * yields the cells the cursor passes, the placement given to the store and a pixel size. Failures
 * at any step end quietly without a picture.
 */
#include "media/InlineImages.h"

#include "codec/Base64.h"
#include "codec/PNG.h"
#include "media/TIFFDecoder.h"
#include "platform/Context.h"
#include "vt/Terminal.h"
#include "vt/WaitingDecodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Halcyrune::Image {

namespace {

// One decode's scratch area: the worst PNG the limits allow, and its work area. A decode first tries a
// small area and takes one of the size the file's header asks for only when that is too small: an area
// of the worst case for every picture cost each one 128 MiB of address space.
constexpr std::size_t scratchBytes = 134221824;
// Holds exactly 256 x 256 RGBA pixels (256 * 256 * 4 = 262144).
constexpr std::size_t firstScratchBytes = 262144;
constexpr std::size_t largestFile = 134221824;
// The tallest a picture may get, in cells; inlineImageExtent shrinks the columns along with the
// rows to stay within it.
constexpr std::int64_t mostRows = 255;

// An argument value as kept: at most this many characters.
constexpr std::size_t axisCharacters = 23;
constexpr std::size_t preserveCharacters = 7;

// Returns null instead of throwing when memory is short, so callers must test the result. The
// bytes are uninitialised.
std::unique_ptr<std::uint8_t[]> allocate(std::size_t count)
{
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[count]);
}

// RGB or RGBA rows into a new RGBA buffer of exactly width x height x 4 bytes.
std::unique_ptr<std::uint8_t[]> toRGBA(const std::uint8_t* from, std::uint64_t pixels, int channels)
{
    // The caller has already held pixels to largestImagePixels, so the product is at most
    // 67108864.
    auto to = allocate(static_cast<std::size_t>(pixels * 4));
    if (!to)
        return to;
    if (channels == 4) {
        std::memcpy(to.get(), from, static_cast<std::size_t>(pixels * 4));
        return to;
    }
    std::uint8_t* out = to.get();
    for (std::uint64_t i = 0; i < pixels; ++i, from += 3, out += 4) {
        out[0] = from[0];
        out[1] = from[1];
        out[2] = from[2];
        out[3] = 255;
    }
    return to;
}

// A decoded picture in a scratch area, or the area its header asks for (0: the file is refused).
struct ScratchDecode {
    // Points at decoder output, not at memory of its own, so the scratch area must outlive its
    // use.
    const std::uint8_t* pixels = nullptr;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int channels = 4;
    std::uint64_t needed = 0;
};

// Tries TIFF by its signature and treats everything else as PNG. A default result, with null
// pixels and zero sizes, means refusal; a nonzero needed means the same bytes may be tried again
// with a larger area.
ScratchDecode decodeInto(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> output)
{
    if (TIFF::isTIFF(bytes)) {
        const TIFF::DecodeResult result = TIFF::decode(bytes, output);
        // Widening the first factor makes the whole product 64-bit, so a large width and height in
        // a header cannot wrap to a small request.
        if (result.error == TIFF::DecodeError::outputTooSmall)
            return {.needed = std::uint64_t {result.width} * result.height * 4};
        if (result.error != TIFF::DecodeError::none)
            return {};
        return {.pixels = result.pixels, .width = result.width, .height = result.height};
    }
    const Codec::PNG::DecodeResult result = Codec::PNG::decodeImage(bytes, output);
    if (result.status == Codec::PNG::DecodeStatus::outputTooSmall)
        return {.needed = std::uint64_t {result.width} * result.height * result.channels};
    if (result.status != Codec::PNG::DecodeStatus::ok || (result.channels != 3 && result.channels != 4))
        return {};
    return {.pixels = result.pixels, .width = result.width, .height = result.height, .channels = int(result.channels)};
}

// Clamps to 1 through 65535, which keeps the later cast to int32 in range and stops a thin picture
// from vanishing: 0.3 rounds to 0 and becomes 1.
double roundedSize(double value)
{
    const double rounded = std::round(value);
    return rounded < 1 ? 1 : std::min(rounded, 65535.0);
}

// One inline image from the end of its OSC to its placement: the arguments and the file, then the
// decoded pixels. The decode reads and writes only the job, so it may run without the model lock.
struct InlineDecodeJob {
    Terminal* terminal = nullptr;
    // The terminal's decodeGeneration when the sequence arrived; completion drops the picture if
    // the terminal's value has moved on.
    std::int32_t generation = 0;
    // The width and height arguments as given, at most axisCharacters each.
    char width[axisCharacters] = {};
    char height[axisCharacters] = {};
    // The two texts have no terminating zero, so these lengths are the only mark of where they
    // end.
    std::size_t widthLength = 0;
    std::size_t heightLength = 0;
    char preserve[preserveCharacters + 1] = {};
    bool preserveGiven = false;
    std::unique_ptr<std::uint8_t[]> file;
    std::size_t fileLength = 0;
    // Filled by the run step and offered to the store on completion; if the store does not take
    // them, they go with the job.
    std::unique_ptr<std::uint8_t[]> pixels;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    bool decoded = false;
};

void runInlineDecode(void* context);
void completeInlineDecode(void* context);

// Disposes of a job that will not be completed. completeInlineDecode deletes its job too, so a job
// may go to one of the two, never both.
void freeInlineDecode(void* context)
{
    delete static_cast<InlineDecodeJob*>(context);
}

} // namespace

// Reads leading digits and then the unit: "50%" is 50 percent, "150%" is cut to 100, "80px" is 80
// pixels, and "12" or "12abc" is 12 cells. Text that does not start with a digit, such as "auto"
// or "-5", gives a default axis.
InlineImageAxis parseInlineImageAxis(std::string_view text)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return {};
    std::int64_t value = 0;
    std::size_t at = 0;
    // Saturating at each digit bounds the next step: 2147483647 * 10 + 9 still fits in 64 bits, so
    // a long run of digits cannot overflow.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), std::numeric_limits<std::int32_t>::max());
    const std::string_view rest = text.substr(at);
    if (rest.starts_with('%'))
        return {AxisKind::percent, static_cast<std::int32_t>(std::min<std::int64_t>(value, 100))};
    if (rest.starts_with("px"))
        return {AxisKind::pixels, static_cast<std::int32_t>(value)};
    return {AxisKind::cells, static_cast<std::int32_t>(value)};
}

InlineImageAxis parseInlineImageAxis(const char* text)
{
    return text ? parseInlineImageAxis(std::string_view(text)) : InlineImageAxis {};
}

// Works in doubles and tracks cells and pixels side by side: first the requested size, then the
// limits of the grid, then the form the store gets. In the result, cells is the area the cursor
// passes, while placement may hold a zero for an axis left open.
InlineImageExtent inlineImageExtent(std::string_view widthText, std::string_view heightText,
                                    const char* preserveAspectRatio, Extent image, Extent cellPixels, GridSize grid,
                                    std::int32_t cursorColumn)
{
    if (image.width < 1 || image.height < 1)
        return {};
    const double imageWidth = image.width;
    const double imageHeight = image.height;
    // Stands in 8 x 16 pixels while the cell size is unknown, which also keeps the divisions below
    // away from zero.
    const double cellWidth = cellPixels.width > 0 ? cellPixels.width : 8;
    const double cellHeight = cellPixels.height > 0 ? cellPixels.height : 16;
    const double gridColumns = grid.columns;
    const double gridRows = grid.rows;
    const double aspect = imageWidth / imageHeight;
    const InlineImageAxis width = parseInlineImageAxis(widthText);
    const InlineImageAxis height = parseInlineImageAxis(heightText);

    double columns = 0;
    double rows = 0;
    double pixelWidth = 0;
    double pixelHeight = 0;
    // Cells are rounded up but pixels stay exact: 33% of 80 columns of 8 pixels is 211.2 pixels in
    // 27 columns. An automatic width changes nothing here, so it is handled by the callers.
    const auto sizeWidth = [&] {
        const double n = width.value;
        switch (width.kind) {
        case AxisKind::cells:
            columns = n;
            pixelWidth = cellWidth * n;
            break;
        case AxisKind::percent:
            pixelWidth = cellWidth * gridColumns * n / 100;
            columns = std::ceil(gridColumns * n / 100);
            break;
        case AxisKind::pixels:
            pixelWidth = n;
            columns = std::ceil(n / cellWidth);
            break;
        case AxisKind::automatic:
            break;
        }
    };
    // With neither side given, the picture keeps its own size: 100 x 50 pixels on 8 x 16 cells
    // takes 13 columns and 4 rows.
    if (width.kind == AxisKind::automatic && height.kind == AxisKind::automatic) {
        columns = std::ceil(imageWidth / cellWidth);
        rows = std::ceil(imageHeight / cellHeight);
        pixelWidth = imageWidth;
        pixelHeight = imageHeight;
    } else if (height.kind == AxisKind::automatic) {
        // Must run first, as the height is derived from pixelWidth. Ten columns of 8 pixels for a
        // 200 x 100 picture give 80 x 40 pixels, so 3 rows of 16.
        sizeWidth();
        pixelHeight = pixelWidth / aspect;
        rows = std::ceil(pixelHeight / cellHeight);
    } else {
        const double n = height.value;
        if (height.kind == AxisKind::cells) {
            rows = n;
            pixelHeight = cellHeight * n;
        } else if (height.kind == AxisKind::percent) {
            pixelHeight = cellHeight * gridRows * n / 100;
            rows = std::ceil(gridRows * n / 100);
        } else {
            pixelHeight = n;
            rows = std::ceil(n / cellHeight);
        }
        if (width.kind == AxisKind::automatic) {
            pixelWidth = aspect * pixelHeight;
            // Rounds to the nearest column where the other cases round up: a 120 x 100 picture in
            // 3 rows of 16 pixels is 57.6 pixels wide, 7.2 columns, and takes 7.
            columns = std::round(pixelWidth / cellWidth);
        } else {
            sizeWidth();
        }
    }

    // Lifts a requested size of 0 to one cell, so the divisions by columns and rows below are
    // sound.
    columns = std::max(columns, 1.0);
    rows = std::max(rows, 1.0);
    // Columns from the cursor to the right edge, at least one.
    const double room = std::max(gridColumns - std::max(cursorColumn, 0), 1.0);
    bool changed = false;
    bool tooTall = false;
    if (columns > room) {
        // Rows are scaled before columns is overwritten, since the ratio needs the old value: 100
        // x 40 cells with room for 80 become 80 x 32. The pixel size is then taken from the new
        // cells.
        rows = std::max(std::floor(rows * room / columns), 1.0);
        columns = room;
        changed = true;
        tooTall = rows > mostRows;
        pixelWidth = columns * cellWidth;
        pixelHeight = rows * cellHeight;
    } else if (rows > mostRows) {
        changed = true;
        tooTall = true;
    }
    if (tooTall) {
        // The same order matters here: 100 columns by 510 rows become 50 by 255.
        columns = std::max(std::floor(mostRows / rows * columns), 1.0);
        rows = mostRows;
        pixelWidth = columns * cellWidth;
        pixelHeight = mostRows * cellHeight;
    }

    InlineImageExtent extent;
    extent.cells = {static_cast<std::int32_t>(std::min(columns, 65535.0)), static_cast<std::int32_t>(rows)};
    // Only a leading '0' turns the aspect ratio off; a missing or empty argument, or any other
    // word, keeps it.
    const bool preserve = !preserveAspectRatio || preserveAspectRatio[0] != '0';
    const bool someGiven = width.kind != AxisKind::automatic || height.kind != AxisKind::automatic;
    const bool inPixels = width.kind == AxisKind::pixels || height.kind == AxisKind::pixels;
    // A size given in cells or percent that needed no shrinking is passed on as cells, with
    // extent.pixels left at its default and a zero for an axis that was not given.
    if (someGiven && !inPixels && !changed) {
        extent.placement.width = width.kind != AxisKind::automatic ? extent.cells.width : 0;
        extent.placement.height = height.kind != AxisKind::automatic ? extent.cells.height : 0;
        if (preserve && extent.placement.width && extent.placement.height) {
            // Compares the shape of the box with that of the picture by cross-multiplying, and
            // opens the axis with space to spare. A 30 x 5 box of 8 x 16 cells around a 200 x 100
            // picture gives 24000 > 16000, so the height rules. The cursor still passes all 30
            // columns, as cells is untouched.
            if (cellWidth * extent.placement.width * imageHeight > cellHeight * extent.placement.height * imageWidth)
                extent.placement.width = 0;
            else
                extent.placement.height = 0;
        }
        return extent;
    }
    extent.placement = extent.cells;
    if (preserve) {
        // The smaller ratio fits the picture inside the box: 200 x 100 into 100 x 100 pixels
        // scales by 0.5 to 100 x 50.
        const double scale = std::min(pixelWidth / imageWidth, pixelHeight / imageHeight);
        pixelWidth = imageWidth * scale;
        pixelHeight = imageHeight * scale;
    }
    extent.pixels = {static_cast<std::int32_t>(roundedSize(pixelWidth)), static_cast<std::int32_t>(roundedSize(pixelHeight))};
    return extent;
}

namespace Inline {

// Yields tightly packed RGBA of at most largestImagePixels. Width and height are written only on
// success.
bool decodeImageContainer(std::span<const std::uint8_t> bytes, std::unique_ptr<std::uint8_t[]>& pixels,
                          std::int32_t& width, std::int32_t& height)
{
    // A platform decoder, where there is one, decides alone: its refusal is final and the built-in
    // decoders are not tried.
    if (auto platformDecoder = PAL::imageDecoder()) {
        std::uint8_t* decoded = nullptr;
        int decodedWidth = 0;
        int decodedHeight = 0;
        if (!platformDecoder(bytes.data(), bytes.size(), &decoded, &decodedWidth, &decodedHeight))
            return false;
        const bool fits = decoded && decodedWidth > 0 && decodedHeight > 0
            && std::int64_t {decodedWidth} * decodedHeight <= largestImagePixels;
        if (fits)
            pixels = toRGBA(decoded, static_cast<std::uint64_t>(decodedWidth) * decodedHeight, 4);
        // The decoder's buffer is released by free, so it cannot be handed on as a new[] array;
        // the pixels were copied out above, and this runs whether or not they fit.
        std::free(decoded);
        if (!fits || !pixels)
            return false;
        width = decodedWidth;
        height = decodedHeight;
        return true;
    }

    std::size_t size = firstScratchBytes;
    auto scratch = allocate(size);
    if (!scratch)
        return false;
    ScratchDecode decode = decodeInto(bytes, std::span(scratch.get(), size));
    // One retry at most, and only for a size within scratchBytes, so a header cannot make this
    // allocate without limit.
    if (decode.needed > size && decode.needed <= scratchBytes) {
        size = static_cast<std::size_t>(decode.needed);
        scratch = allocate(size);
        if (!scratch)
            return false;
        decode = decodeInto(bytes, std::span(scratch.get(), size));
    }
    const std::uint64_t decodedWidth = decode.width;
    const std::uint64_t decodedHeight = decode.height;
    const std::uint8_t* decoded = decode.pixels;
    const int channels = decode.channels;
    // A refused decode arrives here too, caught by its null pixels and zero sizes.
    if (decodedWidth < 1 || decodedHeight < 1 || !decoded
        || decodedWidth * decodedHeight > static_cast<std::uint64_t>(largestImagePixels))
        return false;
    // The copy must happen before returning, because decoded points into scratch, which is freed
    // then.
    pixels = toRGBA(decoded, decodedWidth * decodedHeight, channels);
    if (!pixels)
        return false;
    width = static_cast<std::int32_t>(decodedWidth);
    height = static_cast<std::int32_t>(decodedHeight);
    return true;
}

// Expects text such as "width=10;height=50%:" followed by base64 data. The first colon ends the
// arguments.
void handleInlineImage(Terminal& terminal, std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 1 == text.size())
        return;

    std::unique_ptr<InlineDecodeJob> job(new (std::nothrow) InlineDecodeJob);
    if (!job)
        return;
    for (std::string_view arguments = text.substr(0, colon); !arguments.empty();) {
        const std::size_t end = std::min(arguments.find(';'), arguments.size());
        const std::string_view item = arguments.substr(0, end);
        // For the last item end equals the size, so the minimum empties the view and ends the loop
        // instead of stepping past it.
        arguments.remove_prefix(std::min(end + 1, arguments.size()));
        const std::size_t equals = item.find('=');
        // Items without '=' are skipped and unknown keys ignored; when a key is repeated, the
        // later value replaces the earlier one.
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = item.substr(equals + 1);
        if (key == "width") {
            job->widthLength = value.copy(job->width, axisCharacters);
        } else if (key == "height") {
            job->heightLength = value.copy(job->height, axisCharacters);
        } else if (key == "preserveAspectRatio") {
            const std::size_t kept = std::min(value.size(), preserveCharacters);
            std::memcpy(job->preserve, value.data(), kept);
            job->preserve[kept] = '\0';
            job->preserveGiven = true;
        }
    }

    const std::string_view encoded = text.substr(colon + 1);
    const std::size_t length = Codec::base64DecodedLength(encoded);
    // Checked before allocating, so the size of the data alone decides whether memory is asked
    // for.
    if (length < 1 || length > largestFile)
        return;
    job->file = allocate(length);
    if (!job->file)
        return;
    const auto decoded = Codec::base64Decode(encoded, std::span<std::uint8_t>(job->file.get(), length));
    if (!decoded || decoded->empty())
        return;
    // Uses the count actually decoded, not the computed length the buffer was sized by.
    job->fileLength = decoded->size();
    job->terminal = &terminal;
    job->generation = terminal.decodeGeneration;
    // The job is passed without giving up ownership, so a declined offer leaves it here to run
    // directly. After an accepted one it must be released, or it would be deleted twice.
    if (VT::offerDecode(terminal, {runInlineDecode, completeInlineDecode, freeInlineDecode, job.get()})) {
        job.release();
        return;
    }
    runInlineDecode(job.get());
    completeInlineDecode(job.release());
}

} // namespace Inline

namespace {

void runInlineDecode(void* context)
{
    auto& job = *static_cast<InlineDecodeJob*>(context);
    job.decoded = Inline::decodeImageContainer(std::span(job.file.get(), job.fileLength), job.pixels, job.imageWidth,
                                               job.imageHeight);
    // The file is no longer needed once decoded, so it is freed now and does not sit beside the
    // pixels until completion.
    job.file.reset();
}

// Sizes the picture by the cells as they are now and places it at the cursor, unless a hard reset came
// between the sequence and its decode.
void completeInlineDecode(void* context)
{
    // Takes ownership first, so each early return frees the job and its pixels.
    std::unique_ptr<InlineDecodeJob> job(static_cast<InlineDecodeJob*>(context));
    Terminal& terminal = *job->terminal;
    if (!job->decoded || terminal.decodeGeneration != job->generation)
        return;
    const Screen::State* screen = terminal.activeScreen();
    if (!screen)
        return;
    const VT::PixelSize cell = terminal.windowFacts.cellPixelSize;
    const InlineImageExtent extent = inlineImageExtent(
        {job->width, job->widthLength}, {job->height, job->heightLength}, job->preserveGiven ? job->preserve : nullptr,
        {job->imageWidth, job->imageHeight}, {cell.width, cell.height}, {terminal.columns, terminal.rows},
        screen->cursorColumn);
    // The cursor moves only when the store took the picture, and by extent.cells, since the
    // placement may contain a zero.
    if (storeRGBAImage(&terminal, job->pixels, job->imageWidth, job->imageHeight, extent.placement.width,
                       extent.placement.height, extent.pixels))
        advanceCursorAfterImage(&terminal, extent.cells, CursorMotion::advance);
}

} // namespace

} // namespace Halcyrune::Image
