/*
 * Passes each input uncopied to feedOSCFuzzInput; failures must end the process there.
 */
#include "osc/OSCFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Halcyrune::Testing::feedOSCFuzzInput(std::span<const std::uint8_t>(data, size));
    return 0;
}
