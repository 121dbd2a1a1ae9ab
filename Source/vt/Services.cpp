#include "vt/Services.h"

namespace Halcyrune::VT {

namespace {
Services installed;
}

void installServices(const Services& services)
{
    installed = services;
}

const Services& services()
{
    return installed;
}

} // namespace Halcyrune::VT
