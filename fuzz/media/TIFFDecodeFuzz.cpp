#include "media/TIFFDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

// Any bytes as a TIFF file, decoded into an output of a size the first byte picks: the decoder stays
// inside its data and its output, and what it reports decoded is the whole picture it says it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace TIFF = Halcyrune::Image::TIFF;
    if (size < 1)
        return 0;
    const std::size_t outputSize = std::size_t(data[0]) * 257;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    std::vector<std::uint8_t> output(outputSize);
    const TIFF::DecodeResult result = TIFF::decode(file, output);
    if (result.error == TIFF::DecodeError::none) {
        if (!TIFF::isTIFF(file) || result.pixels != output.data() || result.width < 1 || result.height < 1
            || result.width > TIFF::largestSide || result.height > TIFF::largestSide
            || result.byteCount != std::uint64_t(result.width) * result.height * 4 || result.byteCount > outputSize) {
            std::fprintf(stderr, "decoded %ux%u, %llu bytes into %zu\n", result.width, result.height,
                         static_cast<unsigned long long>(result.byteCount), outputSize);
            std::abort();
        }
    } else if (result.pixels || result.byteCount) {
        std::abort();
    }
    // The first entry of the first directory (when it lies within the file) read at every index the
    // decoder could ask for.
    if (file.size() >= 22) {
        TIFF::Entry entry;
        const TIFF::ByteOrder order = file[0] == 'M' ? TIFF::ByteOrder::bigEndian : TIFF::ByteOrder::littleEndian;
        entry.tag = 273;
        entry.type = std::uint16_t(3 + (file[10] & 1));
        entry.count = std::uint32_t(file[11]) << (file[12] & 31);
        for (int i = 0; i < 4; ++i)
            entry.value[i] = file[13 + i];
        for (std::uint32_t index = 0; index < 8; ++index)
            (void)TIFF::readArrayElem(file, order, entry, index * std::uint32_t(file[17]));
    }
    return 0;
}
