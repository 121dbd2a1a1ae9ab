/*
 * Checks the path from configured trigger entries to their effects. Preferences are installed into
 * a terminal's trigger engine, entries that fail are gathered into a one-line summary, and
 * finished rows then fire the rules. The second half passes an action number, its argument and the
 * matched text to the resolver, which returns an effect or none depending on the preferences.
 * Command lines and webhook bodies are built by helpers that are also tested directly, with tables
 * of templates and texts.
 */
#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include "preferences/Values.h"
#include "runtime/Services.h"
#include "runtime/TriggerConfig.h"
#include "runtime/Triggers.h"

#include <string>
#include <vector>

using namespace Halcyrune;
using Halcyrune::Testing::TestTerminal;
using Runtime::TriggerEffectKind;

namespace {

// The resolver takes plain action numbers, so these must stay equal to the numbers the engine uses
// for its actions.
constexpr std::uint8_t notify = 1, copy = 2, setTitle = 3, highlight = 4, runCommand = 5, webhook = 6;

// The other preferences keep their defaults, so a test changes nothing but the two permissions.
Preferences::Values permitting(bool runCommands, bool webhooks)
{
    Preferences::Values values;
    values.triggersAllowRunCommand = runCommands;
    values.triggersAllowWebhook = webhooks;
    return values;
}

} // namespace

TEST(TriggerConfig, RejectedEntriesAreSummedUpInOneLine)
{
    TestTerminal t(Runtime::services());
    Preferences::Values values;
    // Malformed because the star has nothing before it to repeat. It takes no slot, so all 64
    // rules after it still fit, and y is the first one turned away by a full table.
    values.triggers.push_back({"*x", "notify"});
    for (int i = 0; i < 64; ++i)
        values.triggers.push_back({"rule" + std::to_string(i), "copy"});
    values.triggers.push_back({"y", "highlight"});
    values.triggers.push_back({"z", ""});   // skipped, not reported
    values.triggers.push_back({"", "copy"}); // likewise
    values.characterClasses.push_back({"word", "[a-z]+"});
    // The same malformed pattern as among the triggers, here to show that classes are counted and
    // reported apart from rules. The nameless class below is skipped without a report.
    values.characterClasses.push_back({"path", "*x"});
    values.characterClasses.push_back({"", "[0-9]+"});

    const Runtime::TriggerConfigResult result = Runtime::applyTriggerConfig(*t, values);
    EXPECT_EQ(result.rulesInstalled, 64);
    EXPECT_EQ(result.classesInstalled, 1);
    EXPECT_EQ(Triggers::ruleCount(&*t), 64);
    EXPECT_EQ(Runtime::describeTriggerConfig(result),
              R"(config: 2 triggers not installed: "*x" (malformed), "y" (table full); )"
              R"(1 character class not installed: "path" (malformed))");

    // A second application starts from an empty engine.
    values.triggers.resize(3);
    values.characterClasses.clear();
    const Runtime::TriggerConfigResult again = Runtime::applyTriggerConfig(*t, values);
    // Three entries remain: the malformed one, rule0 and rule1. A count of 2 shows that the 64
    // rules of the first application are gone.
    EXPECT_EQ(again.rulesInstalled, 2);
    EXPECT_EQ(Triggers::ruleCount(&*t), 2);
    EXPECT_EQ(Triggers::characterClassCount(&*t), 0);
    EXPECT_EQ(Runtime::describeTriggerConfig(again), R"(config: 1 trigger not installed: "*x" (malformed))");
}

TEST(TriggerConfig, SummaryWordingAndTheEmptyCase)
{
    // A result with no failures gives an empty string, so a caller can tell that there is nothing
    // to show.
    EXPECT_EQ(Runtime::describeTriggerConfig({}), "");

    TestTerminal t(Runtime::services());
    Preferences::Values values;
    values.triggers.push_back({"done", "Notify:Build done"});
    // An unknown action is reported with the same word as a bad pattern. The capital N in the
    // entry above is accepted, so action names ignore case.
    values.triggers.push_back({"ok", "beep"}); // no such action
    // The class table holds 32, so class0 to class31 fit, while class32 and the entry added after
    // the loop do not.
    for (int i = 0; i < 33; ++i)
        values.characterClasses.push_back({"class" + std::to_string(i), "[a-z]+"});
    values.characterClasses.push_back({"last", "[0-9]+"});
    EXPECT_EQ(Runtime::describeTriggerConfig(Runtime::applyTriggerConfig(*t, values)),
              R"(config: 1 trigger not installed: "ok" (malformed); )"
              R"(2 character classes not installed: "class32" (table full), "last" (table full))");

    // Drops the entry with the unknown action and keeps three classes, so everything left can be
    // installed and the summary goes back to empty.
    values.triggers.pop_back();
    values.characterClasses.resize(3);
    EXPECT_EQ(Runtime::describeTriggerConfig(Runtime::applyTriggerConfig(*t, values)), "");
}

TEST(TriggerConfig, ConfiguredRulesFireOnFinishedRows)
{
    TestTerminal t(Runtime::services());
    Preferences::Values values;
    values.triggers.push_back({"Done", "set_title:Finished"});
    Runtime::applyTriggerConfig(*t, values);
    // Patterns from the configuration match case-sensitively.
    t.feed("done\r\nDone\r\n");
    std::vector<std::string> fired;
    for (const std::string& entry : t.log)
        if (entry.starts_with("trigger "))
            fired.push_back(entry);
    // The log entry holds the action number, the argument, the matched text and its first and last
    // column, both inclusive: Done covers 0 to 3. The lower-case row adds no entry.
    EXPECT_EQ(fired, (std::vector<std::string> {"trigger 3 Finished|Done 0 3"}));
}

TEST(TriggerEffects, WhichActionsReachTheFrontEnd)
{
    // Indexed by action number. Number 4, highlight, is the one named action that is not passed
    // on, and the unused numbers 0 and 7 are refused like 255.
    const bool expected[] = {false, true, true, true, false, true, true, false};
    for (std::uint8_t action = 0; action < 8; ++action)
        EXPECT_EQ(Runtime::doesTriggerActionDispatch(action), expected[action]) << int(action);
    EXPECT_FALSE(Runtime::doesTriggerActionDispatch(255));
}

TEST(TriggerEffects, EachActionResolves)
{
    const Preferences::Values none;
    const Preferences::Values both = permitting(true, true);

    Runtime::TriggerEffect title = Runtime::resolveTriggerEffect(setTitle, "Done", "make: ok", none);
    EXPECT_EQ(title.kind, TriggerEffectKind::setTitle);
    EXPECT_EQ(title.title, "Done");
    // The argument wins when there is one, the matched text stands in for an empty argument, and
    // with both empty there is no effect.
    EXPECT_EQ(Runtime::resolveTriggerEffect(setTitle, "", "make: ok", none).title, "make: ok");
    EXPECT_EQ(Runtime::resolveTriggerEffect(setTitle, "", "", none).kind, TriggerEffectKind::none);

    // Copying takes the matched text and ignores the argument. Unlike a title or a notification,
    // an empty match still yields the copy effect, with empty text.
    const Runtime::TriggerEffect copied = Runtime::resolveTriggerEffect(copy, "ignored", "", none);
    EXPECT_EQ(copied.kind, TriggerEffectKind::clipboardCopy);
    EXPECT_EQ(copied.clipboardText, "");

    // The argument becomes the title and the matched text the body. Only when both are empty is
    // the notification dropped.
    const Runtime::TriggerEffect note = Runtime::resolveTriggerEffect(notify, "Build", "finished", none);
    EXPECT_EQ(note.kind, TriggerEffectKind::notification);
    EXPECT_EQ(note.title, "Build");
    EXPECT_EQ(note.body, "finished");
    EXPECT_EQ(Runtime::resolveTriggerEffect(notify, "", "", none).kind, TriggerEffectKind::none);

    // Both permissions are granted here, so the result none comes from the action number and not
    // from a refusal.
    EXPECT_EQ(Runtime::resolveTriggerEffect(highlight, "x", "y", both).kind, TriggerEffectKind::none);
    EXPECT_EQ(Runtime::resolveTriggerEffect(0, "x", "y", both).kind, TriggerEffectKind::none);
    EXPECT_EQ(Runtime::resolveTriggerEffect(9, "x", "y", both).kind, TriggerEffectKind::none);
}

TEST(TriggerEffects, RunningACommandNeedsItsPermissionAndASafeMatch)
{
    const Preferences::Values allowed = permitting(true, false);
    const Runtime::TriggerEffect run = Runtime::resolveTriggerEffect(runCommand, "notify-send %s", "ok", allowed);
    EXPECT_EQ(run.kind, TriggerEffectKind::runCommand);
    EXPECT_EQ(run.commandArguments, (std::vector<std::string> {"notify-send", "ok"}));

    // A match that begins with a dash would be read by the program as an option, so the command is
    // not run.
    EXPECT_EQ(Runtime::resolveTriggerEffect(runCommand, "notify-send %s", "-rf", allowed).kind, TriggerEffectKind::none);
    // The program name has to come from the configuration. A placeholder as the first word would
    // let terminal output choose it.
    EXPECT_EQ(Runtime::resolveTriggerEffect(runCommand, "%s -v", "ok", allowed).kind, TriggerEffectKind::none);
    EXPECT_EQ(Runtime::resolveTriggerEffect(runCommand, "   ", "ok", allowed).kind, TriggerEffectKind::none);
    // Neither the default preferences nor the webhook permission alone may enable commands.
    for (const Preferences::Values& refused : {Preferences::Values {}, permitting(false, true)})
        EXPECT_EQ(Runtime::resolveTriggerEffect(runCommand, "notify-send %s", "ok", refused).kind,
                  TriggerEffectKind::none);
}

TEST(TriggerEffects, CommandWordsAreReplacedOnlyWhole)
{
    struct Case {
        const char* commandTemplate;
        const char* match;
        // An empty list means the command is refused, either for lack of words or because of where
        // or what the match would be.
        std::vector<std::string> argv;
    };
    // Templates are split at spaces and tabs before the match goes in, so "a b; rm -rf ~" stays a
    // single argument. %s and %% count only as whole words, which leaves 100%% and %s! as written.
    // A run of blanks makes no empty word, but an empty match does give an empty argument.
    const Case cases[] = {
        {"echo 100%% %s!", "x", {"echo", "100%%", "%s!"}},
        {"printf %% %s", "a b; rm -rf ~", {"printf", "%", "a b; rm -rf ~"}},
        {"echo\t%s  %s", "", {"echo", "", ""}},
        {"logger -t build", "-rf", {"logger", "-t", "build"}}, // no placeholder: the match changes nothing
        {"logger %s", "-rf", {}},
        {"%s", "ok", {}},  // the output may not choose the program
        {"%s", "/bin/sh", {}},
        {"%% %s", "ok", {"%", "ok"}},
        {"", "ok", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Triggers::buildCommandArgv(c.commandTemplate, c.match), c.argv) << c.commandTemplate;
}

TEST(TriggerEffects, WebhooksNeedTheirPermissionAndAnHttpAddress)
{
    const Preferences::Values allowed = permitting(false, true);
    // The scheme is compared without regard to case, and the address is handed on exactly as it
    // was written.
    const Runtime::TriggerEffect hook = Runtime::resolveTriggerEffect(webhook, "HTTPS://h/x", "a\"b\tc", allowed);
    EXPECT_EQ(hook.kind, TriggerEffectKind::webhook);
    EXPECT_EQ(hook.url, "HTTPS://h/x");
    EXPECT_EQ(hook.payload, R"({"match":"a\"b\tc"})");
    EXPECT_EQ(Runtime::resolveTriggerEffect(webhook, "https://h", "x", Preferences::Values {}).kind,
              TriggerEffectKind::none);
    EXPECT_EQ(Runtime::resolveTriggerEffect(webhook, "ftp://x", "x", allowed).kind, TriggerEffectKind::none);

    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"http://h", true}, {"HTTPS://h", true}, {"Http:x", true}, {"ftp://x", false}, {"https:", false},
        {"nocolon", false}, {"", false},         {":x", false},    {"httpss://h", false}, {"htt://h", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Triggers::webhookSchemeAllowed(c.address), c.allowed) << c.address;
}

TEST(TriggerEffects, WebhookBodiesEscapeForJson)
{
    struct Case {
        // Held as std::string because one case contains a null byte, at which a C string would
        // end.
        std::string match;
        std::string body;
    };
    const Case cases[] = {
        {"", R"({"match":""})"},
        {"a\"b\tc", R"({"match":"a\"b\tc"})"},
        {"\\\b\f\n\r", R"({"match":"\\\b\f\n\r"})"},
        {std::string("\x01\x1f\x7f", 3), "{\"match\":\"\\u0001\\u001f\x7f\"}"},
        {std::string(1, '\0'), R"({"match":"\u0000"})"},
        {"caf\xc3\xa9", "{\"match\":\"caf\xc3\xa9\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Triggers::buildWebhookBody(c.match), c.body);
}
