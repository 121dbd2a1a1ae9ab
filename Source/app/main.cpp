#include <cstdio>

#include "app/CommandLine.h"
#include "platform/Clock.h"
#include "platform/Context.h"

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build's leak check: fontconfig keeps what it parsed of its configuration for the life of
// the process once Pango's font map holds it, and loses some of it on the way; none of that is ours to
// free. The settings of LSAN_OPTIONS still apply over these.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
#endif

int main(int argc, char** argv)
{
    Halcyrune::PAL::Context context;
    context.monotonicClock = Halcyrune::PAL::monotonicTicks;
    Halcyrune::PAL::installContext(context);
    return Halcyrune::App::runCommandLine(argc, argv, stdout, stderr);
}
