#pragma once

// Output triggers as the configuration describes them, and what the front end does when one fires:
// the rules and character classes installed into a terminal (with a one-line account of those that
// could not be), and the effect of a fired rule's action.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune {

struct Terminal;

namespace Preferences {
struct Values;
}

namespace Triggers {

// The argument vector of a run_command trigger: the template's blank-separated words, the word "%s"
// replaced by the match as one argument and "%%" by "%". Empty when refused: a match beginning with
// "-" that would land in a "%s" word, or a "%s" as the program itself.
std::vector<std::string> buildCommandArgv(std::string_view commandTemplate, std::string_view matchedText);
// Only http and https addresses (scheme in any case) with something after the colon.
bool webhookSchemeAllowed(std::string_view address);
// {"match":"..."} with the match escaped for JSON.
std::string buildWebhookBody(std::string_view matchedText);

} // namespace Triggers

namespace Runtime {

struct RejectedTriggerEntry {
    std::string text; // the rule's pattern or the class's name
    bool tableFull = false; // otherwise the entry is malformed
};

struct TriggerConfigResult {
    std::int32_t rulesInstalled = 0;
    std::int32_t classesInstalled = 0;
    std::vector<RejectedTriggerEntry> rejectedRules;
    std::vector<RejectedTriggerEntry> rejectedClasses;
};

// Rebuilds the terminal's trigger engine from the configuration; entries with an empty part are
// skipped without a word.
TriggerConfigResult applyTriggerConfig(Terminal& terminal, const Preferences::Values& values);
// `config: 2 triggers not installed: "*x" (malformed), ...`; empty when nothing was rejected.
std::string describeTriggerConfig(const TriggerConfigResult& result);

// Whether the front end has anything to do for the action: notify, copy, set_title, run_command and
// webhook.
bool doesTriggerActionDispatch(std::uint8_t action);

enum class TriggerEffectKind : std::uint8_t {
    none = 0,
    notification = 1,
    clipboardCopy = 2,
    setTitle = 3,
    runCommand = 4,
    webhook = 5,
};

struct TriggerEffect {
    TriggerEffectKind kind = TriggerEffectKind::none;
    std::string title; // notification or set title
    std::string body;  // notification
    std::string clipboardText;
    std::string url;
    std::string payload; // the webhook's JSON body
    std::vector<std::string> commandArguments; // program first
};

// What a fired rule asks of the front end; anything not allowed or not possible is none. Running
// commands and calling webhooks each need their own opt-in setting.
TriggerEffect resolveTriggerEffect(std::uint8_t action, std::string_view argument, std::string_view matchedText,
                                   const Preferences::Values& values);

} // namespace Runtime
} // namespace Halcyrune
