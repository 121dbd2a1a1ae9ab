/*
 * Checks the sentence that tells the user about a configuration entry the reader skipped. The
 * reason selects the wording, and for a refused value the setting's own vocabulary or syntax may
 * supply what it takes. The sentence is the body with the line number in front.
 */
#include <gtest/gtest.h>

#include "preferences/Diagnostics.h"

using namespace Halcyrune;
using namespace Halcyrune::Preferences;
using Reason = SkippedKey::Reason;

TEST(Diagnostics, SentencesForEveryReason)
{
    struct Case {
        SkippedKey skipped;
        char const* sentence;
    };
    // The byte escapes are the UTF-8 form of an em dash. A refused term lists its vocabulary in
    // table order, quoted, with "or" before the last word. For window.drag_modifier the modifier
    // syntax replaces the "a string" given in the record, whereas appearance.color_space keeps it.
    // In the last case, reason 9 is outside the known reasons and gets the unknown-key wording,
    // and the negative line number is printed as it is.
    const Case cases[] = {
        {{12, "font", "colour", Reason::UnknownKey, ""}, "line 12: no setting named font.colour \xE2\x80\x94 ignored"},
        {{1, "", "size", Reason::UnknownKey, ""}, "line 1: no setting named size \xE2\x80\x94 ignored"},
        {{3, "font", "family", Reason::RefusedValue, "a string"},
            "line 3: font.family takes a string \xE2\x80\x94 ignored"},
        {{6, "cursor", "shape", Reason::RefusedValue, ""},
            "line 6: cursor.shape takes \"block\", \"underline\" or \"bar\" \xE2\x80\x94 ignored"},
        {{7, "tabs", "show_shortcuts", Reason::RefusedValue, ""},
            "line 7: tabs.show_shortcuts takes \"off\", \"always\" or \"command\" \xE2\x80\x94 ignored"},
        {{8, "appearance", "titlebar_style", Reason::RefusedValue, ""},
            "line 8: appearance.titlebar_style takes \"themed\" or \"native\" \xE2\x80\x94 ignored"},
        {{9, "appearance", "color_space", Reason::RefusedValue, "a string"},
            "line 9: appearance.color_space takes a string \xE2\x80\x94 ignored"},
        {{10, "window", "drag_modifier", Reason::RefusedValue, "a string"},
            "line 10: window.drag_modifier takes modifiers joined by \"+\", such as \"control+command\", \"shift\" or "
            "\"none\" \xE2\x80\x94 ignored"},
        {{11, "clipboard", "remote_tools", Reason::RefusedValue, ""},
            "line 11: clipboard.remote_tools does not take this value \xE2\x80\x94 ignored"},
        {{4, "font", "hello", Reason::UnreadableLine, ""},
            "line 4: not a setting this reader understands: hello \xE2\x80\x94 ignored"},
        {{5, "", "[[font.range_map]]", Reason::RefusedValue,
             "a code-point range, a known mode and, for a custom mode, a family"},
            "line 5: [[font.range_map]] takes a code-point range, a known mode and, for a custom mode, a family "
            "\xE2\x80\x94 ignored"},
        {{-2, "x", "y", static_cast<Reason>(9), ""}, "line -2: no setting named x.y \xE2\x80\x94 ignored"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diagnosticSentence(c.skipped), c.sentence);
    EXPECT_EQ(diagnosticBody(cases[0].skipped), "no setting named font.colour \xE2\x80\x94 ignored");
}
