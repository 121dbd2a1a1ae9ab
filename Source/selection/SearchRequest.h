#pragma once

#include "screen/LineIdentity.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Halcyrune::Search {

// Restricts a search to the logical lines from the start's line to the end's.
struct Scope {
    Screen::LogicalPosition start;
    Screen::LogicalPosition end;

    friend bool operator==(const Scope&, const Scope&) = default;
};

// One query of a pane's search, as the search bar and the palette send it.
struct Request {
    std::string text;
    std::uint8_t regularExpression = 0; // 1: the text is a pattern; 0: a literal
    std::uint8_t caseRule = 0;
    std::uint8_t normalization = 0;
    std::optional<Scope> scope;
    std::uint64_t labelLimit = 0; // how many hint labels a search may hand out

    // Scopes count only when both requests have one: a query is not new for being unscoped.
    friend bool operator==(const Request& a, const Request& b)
    {
        const bool scopesAgree = !a.scope || !b.scope || *a.scope == *b.scope;
        return a.text == b.text && a.regularExpression == b.regularExpression && a.caseRule == b.caseRule
            && a.normalization == b.normalization && scopesAgree && a.labelLimit == b.labelLimit;
    }
};

// What clearing a search sends: empty text, a literal, case-insensitive, no normalisation.
inline Request clearingRequest()
{
    Request request;
    request.caseRule = 1;
    return request;
}

} // namespace Halcyrune::Search
