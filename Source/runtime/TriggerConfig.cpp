/*
 * Turns configured trigger entries into a terminal's rules and character classes, and a fired rule
 * into a description of what the front end is to do. Installation empties the engine first, then
 * adds entry by entry and collects the refusals for a one-line message. On the firing side, the
 * cheap question whether an action concerns the front end is separate from the full resolution,
 * which may still answer none. No command is run and no request sent here: the outcome is plain
 * data.
 */
#include "runtime/TriggerConfig.h"

#include "osc/Notifications.h"
#include "preferences/Values.h"
#include "runtime/Paste.h"
#include "runtime/Triggers.h"

namespace Halcyrune {

namespace Triggers {

// Both % forms count only as whole words: with the match "x y", "echo %s" gives "echo" and "x y",
// while a word like "--name=%s" is passed on unchanged. The match goes in after the split, so its
// blanks cannot make further arguments.
std::vector<std::string> buildCommandArgv(std::string_view commandTemplate, std::string_view matchedText)
{
    const std::vector<std::string> words = Input::splitCommandWords(commandTemplate);
    // The child's output must never choose the program, nor slip an option into a placeholder.
    if (!words.empty() && words.front() == "%s")
        return {};
    // Applied only at a placeholder, so a template without "%s" still yields its words for a match
    // such as "-x".
    const bool optionLike = matchedText.starts_with('-');
    std::vector<std::string> arguments;
    arguments.reserve(words.size());
    for (const std::string& word : words) {
        if (word == "%s") {
            if (optionLike)
                return {};
            arguments.emplace_back(matchedText);
        } else if (word == "%%") {
            arguments.emplace_back("%");
        } else {
            arguments.push_back(word);
        }
    }
    return arguments;
}

// Looks at the scheme and at whether anything follows the colon, no further: "HTTPS:x" passes, but
// "http:" fails because its colon at 4 is the last of 5 characters.
bool webhookSchemeAllowed(std::string_view address)
{
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon + 1 >= address.size())
        return false;
    const std::string_view scheme = address.substr(0, colon);
    auto equalsIgnoringCase = [](std::string_view text, std::string_view lower) {
        if (text.size() != lower.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
            if (c != lower[i])
                return false;
        }
        return true;
    };
    return equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https");
}

std::string buildWebhookBody(std::string_view matchedText)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string body = "{\"match\":\"";
    body.reserve(body.size() + matchedText.size() + 2);
    for (const char c : matchedText) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below
        // 0x20; as unsigned it is 195 and is copied as it stands.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\b': body += "\\b"; break;
        case '\t': body += "\\t"; break;
        case '\n': body += "\\n"; break;
        case '\f': body += "\\f"; break;
        case '\r': body += "\\r"; break;
        case '"': body += "\\\""; break;
        case '\\': body += "\\\\"; break;
        default:
            if (byte < 0x20) {
                body += "\\u00";
                body += hexDigits[byte >> 4];
                body += hexDigits[byte & 0xF];
            } else {
                body += c;
            }
        }
    }
    body += "\"}";
    return body;
}

} // namespace Triggers

namespace Runtime {

TriggerConfigResult applyTriggerConfig(Terminal& terminal, const Preferences::Values& values)
{
    TriggerConfigResult result;
    // Dropping the old engine first keeps a second call from adding the same rules twice, and both
    // tables start from zero.
    Triggers::clear(&terminal);
    for (const Preferences::TriggerEntry& entry : values.triggers) {
        if (entry.pattern.empty() || entry.action.empty())
            continue;
        // Read before the attempt, because the add reports just success or failure. A malformed
        // entry met while the table is full is therefore listed as table full.
        const bool full = Triggers::ruleCount(&terminal) >= Triggers::maximumRules;
        if (Triggers::addRuleSpec(&terminal, entry.pattern.c_str(), entry.action.c_str(),
                                  Triggers::CaseSensitivity::sensitive))
            ++result.rulesInstalled;
        else
            result.rejectedRules.push_back({entry.pattern, full});
    }
    for (const Preferences::CharacterClassEntry& entry : values.characterClasses) {
        if (entry.name.empty() || entry.characters.empty())
            continue;
        const bool full = Triggers::characterClassCount(&terminal) >= Triggers::maximumClasses;
        if (Triggers::addCharacterClass(terminal, entry.name.c_str(), entry.characters.c_str(),
                                        Triggers::CaseSensitivity::sensitive))
            ++result.classesInstalled;
        else
            result.rejectedClasses.push_back({entry.name, full});
    }
    return result;
}

namespace {

// Appends to text, so two lists can share one message. Callers pass a non-empty list, since zero
// entries would read "0 triggers not installed".
void describeList(std::string& text, const std::vector<RejectedTriggerEntry>& entries, const char* one,
                  const char* many)
{
    text += std::to_string(entries.size());
    text += ' ';
    text += entries.size() == 1 ? one : many;
    text += " not installed";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += i == 0 ? ": " : ", ";
        text += '"';
        text += entries[i].text;
        text += '"';
        text += entries[i].tableFull ? " (table full)" : " (malformed)";
    }
}

} // namespace

std::string describeTriggerConfig(const TriggerConfigResult& result)
{
    if (result.rejectedRules.empty() && result.rejectedClasses.empty())
        return {};
    std::string text = "config: ";
    if (!result.rejectedRules.empty())
        describeList(text, result.rejectedRules, "trigger", "triggers");
    if (!result.rejectedRules.empty() && !result.rejectedClasses.empty())
        text += "; ";
    if (!result.rejectedClasses.empty())
        describeList(text, result.rejectedClasses, "character class", "character classes");
    return text;
}

// Depends on the action alone, so true does not promise an effect: a command or webhook can still
// resolve to none. A number that matches no case ends as false.
bool doesTriggerActionDispatch(std::uint8_t action)
{
    switch (static_cast<Triggers::Action>(action)) {
    case Triggers::Action::notify:
    case Triggers::Action::copy:
    case Triggers::Action::setTitle:
    case Triggers::Action::runCommand:
    case Triggers::Action::webhook:
        return true;
    case Triggers::Action::none:
    case Triggers::Action::highlight:
        break;
    }
    return false;
}

TriggerEffect resolveTriggerEffect(std::uint8_t action, std::string_view argument, std::string_view matchedText,
                                   const Preferences::Values& values)
{
    // The kind starts as none and is set just where the action can go ahead, so a refusal simply
    // leaves it.
    TriggerEffect effect;
    switch (static_cast<Triggers::Action>(action)) {
    case Triggers::Action::notify: {
        OSC::ResolvedNotification shown = OSC::resolveNotificationDisplay(argument, matchedText);
        if (shown.hasTitle) {
            effect.kind = TriggerEffectKind::notification;
            effect.title = std::move(shown.title);
            effect.body = std::move(shown.body);
        }
        break;
    }
    case Triggers::Action::copy:
        effect.kind = TriggerEffectKind::clipboardCopy;
        effect.clipboardText = matchedText;
        break;
    case Triggers::Action::setTitle: {
        // Without an argument the match becomes the title; if that is empty too, the kind stays
        // none.
        const std::string_view title = argument.empty() ? matchedText : argument;
        if (!title.empty()) {
            effect.kind = TriggerEffectKind::setTitle;
            effect.title = title;
        }
        break;
    }
    case Triggers::Action::runCommand:
        if (values.triggersAllowRunCommand.value_or(false)) {
            effect.commandArguments = Triggers::buildCommandArgv(argument, matchedText);
            // An empty vector means the template was refused or had no words, so there is no
            // program to start.
            if (!effect.commandArguments.empty())
                effect.kind = TriggerEffectKind::runCommand;
        }
        break;
    case Triggers::Action::webhook:
        if (values.triggersAllowWebhook.value_or(false) && Triggers::webhookSchemeAllowed(argument)) {
            effect.kind = TriggerEffectKind::webhook;
            // The address comes from the rule and the match goes into the body, so terminal output
            // cannot choose where the request is sent.
            effect.url = argument;
            effect.payload = Triggers::buildWebhookBody(matchedText);
        }
        break;
    case Triggers::Action::none:
    case Triggers::Action::highlight:
        break;
    }
    return effect;
}

} // namespace Runtime
} // namespace Halcyrune
