#include "vt/Services.h"

namespace Halcyrune::VT {

namespace {

// Constant-initialised, so terminals built during static initialisation find it filled in.
constexpr Services inert;

} // namespace

const Services& inertServices()
{
    return inert;
}

} // namespace Halcyrune::VT
