#pragma once

// Compiled patterns for the search tests: case-sensitive, compared in NFC.

#include <gtest/gtest.h>

#include <string>

#include "selection/ScrollSearch.h"

namespace Halcyrune::Testing {

inline Screen::ScrollSearch::CompiledRegex searchProgram(const std::string& pattern)
{
    std::string error;
    Screen::ScrollSearch::CompiledRegex compiled = Screen::ScrollSearch::compileProgram(
        pattern, Screen::ScrollSearch::CaseSensitivity::sensitive, Unicode::NormalizationForm::None, error);
    EXPECT_TRUE(compiled) << error;
    return compiled;
}

} // namespace Halcyrune::Testing
