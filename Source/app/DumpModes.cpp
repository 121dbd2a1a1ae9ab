#include "app/Modes.h"
#include "app/PngOutput.h"
#include "linux/Fonts.h"

namespace Halcyrune::App {

int runDumpPng(ModeCall const& call)
{
    Linux::setupFonts();
    initTermCanned();
    if (call.argument)
        return writePNG(call.argument, nullptr, 0, nullptr, OutputName::given);
    return writePNG(dumpPngDefaultPath, nullptr, 0, nullptr, OutputName::defaultInTmp);
}

} // namespace Halcyrune::App
