/*
 * Turns a configuration entry that was skipped into a sentence for the user. The reason chooses
 * the wording; for a refused value the text tries to name what the setting accepts, from the
 * entry's own detail or from the catalogue's vocabulary.
 */
#include "preferences/Diagnostics.h"

#include "preferences/Catalogue.h"

namespace Halcyrune::Preferences {

namespace {

// The space after \x94 also ends the hex escape, which would otherwise take in any hex digits that
// follow.
constexpr char ignored[] = " \xE2\x80\x94 ignored"; // an em dash between spaces

std::string quotedTerms(std::span<TermChoice const> vocabulary)
{
    std::string terms;
    for (std::size_t i = 0; i < vocabulary.size(); ++i) {
        // Three terms read "a", "b" or "c"; two read "a" or "b".
        if (i > 0)
            terms += i + 1 == vocabulary.size() ? " or " : ", ";
        terms += '"';
        terms += vocabulary[i].term;
        terms += '"';
    }
    return terms;
}

std::string refusedValueBody(SkippedKey const& skipped, std::string const& name)
{
    if (skipped.section == "window" && skipped.key == "drag_modifier")
        return name + " takes modifiers joined by \"+\", such as \"control+command\", \"shift\" or \"none\"" + ignored;
    // The entry's own detail wins; the vocabulary is consulted only without one.
    if (!skipped.detail.empty())
        return name + " takes " + skipped.detail + ignored;
    if (WriteDescriptor const* row = descriptorFor(skipped.section, skipped.key)) {
        std::span<TermChoice const> vocabulary = vocabularyFor(row->key);
        if (!vocabulary.empty())
            return name + " takes " + quotedTerms(vocabulary) + ignored;
    }
    return name + " does not take this value" + ignored;
}

} // namespace

std::string diagnosticBody(SkippedKey const& skipped)
{
    // An empty section leaves the bare key, without a leading dot.
    std::string const name = skipped.section.empty() ? skipped.key : skipped.section + "." + skipped.key;
    switch (skipped.reason) {
    case SkippedKey::Reason::UnreadableLine:
        return "not a setting this reader understands: " + skipped.key + ignored;
    case SkippedKey::Reason::RefusedValue:
        return refusedValueBody(skipped, name);
    default:
        return "no setting named " + name + ignored;
    }
}

std::string diagnosticSentence(SkippedKey const& skipped)
{
    return "line " + std::to_string(skipped.line) + ": " + diagnosticBody(skipped);
}

} // namespace Halcyrune::Preferences
