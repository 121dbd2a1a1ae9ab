#pragma once

// The normalisation form that scrollback search applies to the searched text and to patterns, one for
// the whole process: the configuration sets it, every search request copies it.

#include "text/Normalization.h"

namespace Halcyrune::Screen::ScrollSearch {

void setNormalizationForm(Unicode::NormalizationForm form);
Unicode::NormalizationForm normalizationForm();

} // namespace Halcyrune::Screen::ScrollSearch
