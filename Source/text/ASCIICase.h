#pragma once

#include "platform/ASCIICase.h"

namespace Halcyrune::Unicode {

using PAL::equalsIgnoringASCIICase;
using PAL::foldASCIICase;

} // namespace Halcyrune::Unicode
