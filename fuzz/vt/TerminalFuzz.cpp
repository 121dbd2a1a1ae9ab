#include "vt/TerminalFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Halcyrune::Testing::feedFuzzInput(std::span<const std::uint8_t>(data, size));
    return 0;
}
