#include <cstdio>

#include "app/CommandLine.h"
#include "platform/Clock.h"
#include "platform/Context.h"

int main(int argc, char** argv)
{
    Halcyrune::PAL::Context context;
    context.monotonicClock = Halcyrune::PAL::monotonicTicks;
    Halcyrune::PAL::installContext(context);
    return Halcyrune::App::runCommandLine(argc, argv, stdout, stderr);
}
