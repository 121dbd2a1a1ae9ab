#pragma once

#include <string>

#include "preferences/Values.h"

namespace Halcyrune::Preferences {

// "line N: " followed by the body, e.g. "line 3: font.family takes a string — ignored".
std::string diagnosticSentence(SkippedKey const& skipped);

// The sentence without its line number, e.g. "no setting named font.colour — ignored".
std::string diagnosticBody(SkippedKey const& skipped);

} // namespace Halcyrune::Preferences
