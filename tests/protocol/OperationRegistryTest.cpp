/*
 * Checks the operation registry against literal expectations, so a row that is added or moved has
 * to be changed here too. registryOrder lists the names, and a name's position in it is the row
 * number the tests use, such as 30 to 83 for a range or 70 for one row. Some tests compare names,
 * surfaces and access words; others parse the rows' JSON texts, validate each example against its
 * own schemas, and try the lookup, the fallback for unparsable text and the consent words. The
 * tests change no shared state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "codec/JSON.h"
#include "protocol/OperationRegistry.h"
#include "protocol/ParameterSchema.h"

#include <algorithm>
#include <bit>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::ProtocolTest {
namespace {

using Protocol::Control::Operation;
using Protocol::Control::operations;

// The registry names in index order.
constexpr std::string_view registryOrder[] = {
    "ping", "initialize", "list", "describe", "ls", "focus", "send-text", "get-text", "new-window", "new-tab", "split",
    "set-title",
    "terminal.new", "terminal.screen", "terminal.changes", "terminal.run", "terminal.send", "terminal.interrupt",
    "terminal.resize", "terminal.wait", "terminal.wait_idle", "terminal.read_last", "terminal.list", "terminal.kill",
    "terminal.screenshot",
    "hzy.ls", "hzy.new", "hzy.run", "hzy.send", "hzy.read",
    "pane.search", "file.read", "paste.push", "pane.processes", "pane.capture", "pane.pinGeometry",
    "client.clipboardServing", "events.subscribe", "host.refresh", "host.describe", "host.methods",
    "host.management.list", "host.client.disconnect", "host.grant.revoke", "host.token.issue", "host.token.revoke",
    "pane.clear", "pane.reclaim", "pane.overrideGeometry", "session.terminate", "host.session.terminate",
    "host.sessions.subscribe", "host.sessions.unsubscribe", "client.label", "label.set", "tags.set", "workspace.share",
    "workspace.rename", "tab.rename", "tab.move", "pane.moveToTab", "tab.moveToPane", "pane.moveToNewTab",
    "pane.extractTab", "pane.extractWindow", "tab.extractWindow", "pane.move", "pane.swap", "window.activate",
    "tab.activate", "pane.focus", "window.moveFocus", "pane.zoom", "window.close", "tab.balance", "pane.adjustRatio",
    "divider.setRatio", "workspace.addWindow", "workspace.addTab", "workspace.split", "workspace.closeTab",
    "workspace.closePane", "consent.respond", "consent.revoke",
    "hzy.split", "hzy.kill", "hzy.label", "hzy.tag", "hzy.tree", "hzy.status", "hzy.wait", "hzy.events",
    "hzy.api.list", "hzy.api.describe", "hzy.api.call", "hzy.api.validate", "agent.mcp", "agent.completions",
    "agent.selftest", "agent.imagetest",
};

// A parse failure is recorded with EXPECT_TRUE, which does not stop the test, so the caller still
// gets whatever value the parser returned and its own checks run on that.
Codec::JSON::Value parsed(std::string_view text)
{
    bool ok = false;
    Codec::JSON::Value value = Codec::JSON::parse(text, ok);
    EXPECT_TRUE(ok) << text;
    return value;
}

// Gives the first member with this exact key, or null if there is none. The result points into
// object, so it is usable only while that value lives unchanged; callers keep the parsed value in
// a local.
const Codec::JSON::Value* member(const Codec::JSON::Value& object, std::string_view name)
{
    for (const auto& [key, value] : object.members) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

TEST(OperationRegistry, HoldsTheHundredOperationsInOrderWithUniqueSurfaceNames)
{
    // Ends the test on a size mismatch, because the loop indexes registryOrder by the registry's
    // size and would run past its end if the registry were longer.
    ASSERT_EQ(operations().size(), std::size(registryOrder));
    for (std::size_t i = 0; i < operations().size(); ++i)
        EXPECT_EQ(operations()[i].name, registryOrder[i]) << i;

    // Pointers to members let one loop serve the five name columns. The set is new for each
    // column, so a text may recur across columns, as controlMethod repeats name, but not within
    // one.
    for (auto column : {&Operation::name, &Operation::controlMethod, &Operation::commandLineVerb, &Operation::mcpTool,
                        &Operation::syncMethod}) {
        std::set<std::string_view> seen;
        for (const Operation& operation : operations()) {
            const std::string_view value = operation.*column;
            // A row leaves the columns of surfaces it does not serve empty, so empty values may
            // repeat and skip the insert. For a filled one, second is false if an earlier row had
            // the same text.
            EXPECT_TRUE(value.empty() || seen.insert(value).second) << value;
        }
    }
    // Which surface each block of rows serves.
    for (std::size_t i = 0; i < operations().size(); ++i) {
        // Each range holds in both directions: the column is filled inside it and empty outside.
        // Row 30, pane.search, is the one overlap, with both a Sync method and a command-line
        // verb. A row inserted in the middle shifts the bounds after it.
        const Operation& operation = operations()[i];
        EXPECT_EQ(!operation.controlMethod.empty(), i <= 11) << operation.name;
        EXPECT_EQ(!operation.mcpTool.empty(), i >= 12 && i <= 24) << operation.name;
        EXPECT_EQ(!operation.syncMethod.empty(), i >= 30 && i <= 83) << operation.name;
        EXPECT_EQ(!operation.commandLineVerb.empty(), (i >= 25 && i <= 30) || i >= 84) << operation.name;
        // Handler number 0 stands for no handler, so a nonzero one appears exactly on rows with a
        // control method.
        EXPECT_EQ(operation.controlHandler != 0, !operation.controlMethod.empty()) << operation.name;
    }
}

std::string replaced(std::string_view text, char from, char to)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

TEST(OperationRegistry, SurfaceNamesFollowTheNamingRules)
{
    for (const Operation& operation : operations()) {
        const std::string_view name = operation.name;
        // Control and Sync names equal the row's name. MCP names turn dots into underscores and
        // keep those already there, so terminal.wait_idle becomes terminal_wait_idle.
        if (!operation.controlMethod.empty()) {
            EXPECT_EQ(operation.controlMethod, name);
        }
        if (!operation.syncMethod.empty()) {
            EXPECT_EQ(operation.syncMethod, name);
        }
        if (!operation.mcpTool.empty()) {
            EXPECT_EQ(operation.mcpTool, replaced(name, '.', '_'));
        }
        // A verb is the name without its first segment, with the remaining dots as spaces:
        // hzy.api.validate becomes "api validate". A name with no dot would be taken whole, since
        // npos + 1 wraps to 0. The verb of pane.search is compared with a literal in the samples
        // below.
        if (!operation.commandLineVerb.empty() && name != "pane.search") {
            EXPECT_EQ(operation.commandLineVerb, replaced(name.substr(name.find('.') + 1), '.', ' ')) << name;
        }
    }
    // These literals do not go through replaced, so a mistake in that helper cannot hide a wrong
    // name. They also check that unused columns are empty.
    const struct {
        std::string_view name, verb, mcp;
        // The handler number does not follow the row's position: set-title is row 11 with handler
        // 4, and split is row 10 with handler 8. Reordering rows must leave each number with its
        // name.
        unsigned handler;
    } samples[] = {
        {"pane.search", "search", "", 0},      {"hzy.api.validate", "api validate", "", 0},
        {"agent.mcp", "mcp", "", 0},           {"terminal.wait_idle", "", "terminal_wait_idle", 0},
        {"terminal.read_last", "", "terminal_read_last", 0}, {"send-text", "", "", 5},
        {"set-title", "", "", 4},              {"split", "", "", 8},
        {"describe", "", "", 3},
    };
    for (const auto& sample : samples) {
        const auto found = std::find_if(operations().begin(), operations().end(),
                                        [&](const Operation& operation) { return operation.name == sample.name; });
        // Ends the test when the name is absent, because found is dereferenced next.
        ASSERT_NE(found, operations().end()) << sample.name;
        EXPECT_EQ(found->commandLineVerb, sample.verb) << sample.name;
        EXPECT_EQ(found->mcpTool, sample.mcp) << sample.name;
        EXPECT_EQ(found->controlHandler, sample.handler) << sample.name;
    }
}

// Callers and access words: principals, roles (o d v a), scope, target, origin, command-line scopes.
TEST(OperationRegistry, CallersAndAccessWordsAsListed)
{
    namespace C = Protocol::Control;
    using C::Target;
    constexpr std::uint8_t pa = C::Principal::person | C::Principal::agent;
    // The sums fix the role bits: 7 is 3 + 4, so v is 4; 15 is 7 + 8, so a is 8; o and d fill the
    // low two. Leaving out v gives 3 + 8 = 11 for oda.
    constexpr std::uint8_t odva = 15, oda = 11, odv = 7, od = 3;
    const struct {
        std::size_t index;
        std::uint8_t principals, roles, scope;
        Target target;
        bool local;
        // A bit mask. It can be 0 even for a row with a command-line verb, as rows 95 and 96 show.
        std::uint32_t verbScopes;
    } rows[] = {
        {0, C::Principal::localProcess, 0, C::Scope::observe, Target::pane, false, 0},
        {11, C::Principal::localProcess, 0, C::Scope::observe, Target::pane, false, 0},
        {12, pa, 0, C::Scope::observe, Target::pane, false, 0},
        {20, C::Principal::agent, 0, C::Scope::observe, Target::pane, false, 0},
        {27, pa, 0, C::Scope::observe, Target::pane, false, 1 | 2 | 4 | 8},
        {30, pa, odva, C::Scope::observe, Target::pane, false, 1 | 4},
        {31, pa, odva, C::Scope::file, Target::pane, false, 0},
        {36, pa, odva, C::Scope::observe, Target::connection, false, 0},
        {38, pa, odv, C::Scope::observe, Target::host, false, 0},
        {41, pa, odva, C::Scope::manage, Target::host, false, 0},
        {47, C::Principal::person, odv, C::Scope::observe, Target::pane, true, 0},
        {50, C::Principal::person, odv, C::Scope::manage, Target::host, false, 0},
        {56, C::Principal::person, od, C::Scope::drive, Target::host, false, 0},
        {70, pa, oda, C::Scope::drive, Target::host, false, 0},
        {82, C::Principal::person, odv, C::Scope::observe, Target::host, false, 0},
        {84, pa, 0, C::Scope::observe, Target::pane, false, 2 | 4 | 16},
        {95, pa, 0, C::Scope::observe, Target::pane, false, 0},
        {96, C::Principal::agent, 0, C::Scope::observe, Target::pane, false, 0},
        {99, C::Principal::person, 0, C::Scope::observe, Target::pane, false, 1 | 2 | 16},
    };
    for (const auto& row : rows) {
        const Operation& operation = operations()[row.index];
        const C::AccessWord& word = operation.accessWord;
        EXPECT_EQ(operation.principals, row.principals) << operation.name;
        EXPECT_EQ(word.roles, row.roles) << operation.name;
        EXPECT_EQ(word.scope, row.scope) << operation.name;
        EXPECT_EQ(word.target, row.target) << operation.name;
        EXPECT_EQ(word.origin, row.local ? C::Origin::local : C::Origin::any) << operation.name;
        EXPECT_EQ(word.commandLineScopes, row.verbScopes) << operation.name;
    }
    // The 25 structure calls share one access word; rows without a Sync method carry none.
    for (std::size_t i = 57; i <= 81; ++i)
        EXPECT_EQ(operations()[i].accessWord.roles, oda) << operations()[i].name;
    for (const Operation& operation : operations()) {
        const C::AccessWord& word = operation.accessWord;
        // Roles and principals may combine bits, but scope must have exactly one, so neither 0 nor
        // a union of two scopes passes.
        EXPECT_EQ(std::popcount(word.scope), 1) << operation.name;
        // commandLineScopes is left out here because rows without a Sync method do set it, for
        // instance row 27 with 15 and row 99 with 19.
        if (operation.syncMethod.empty()) {
            EXPECT_TRUE(word.roles == 0 && word.scope == C::Scope::observe && word.target == Target::pane
                        && word.origin == C::Origin::any)
                << operation.name;
        }
    }
}

// Schema objects use only the validator's keywords, "description" and "default"; "format" is only
// "utf8"; within a property "type" comes first and "description" last.
void expectSchemaForm(const Codec::JSON::Value& schema, std::string_view where)
{
    // Only keys of schema objects are looked up here; the names under "properties" are free. Being
    // static, the set is not rebuilt at each level of the recursion.
    static const std::set<std::string_view> keywords = {
        "type", "enum", "minLength", "maxLength", "format", "minimum", "maximum", "minItems", "maxItems", "items",
        "required", "properties", "additionalProperties", "description", "default"};
    // On failure this leaves only the current call, so sibling schemas are still checked.
    ASSERT_EQ(schema.type, Codec::JSON::Type::Object) << where;
    for (std::size_t i = 0; i < schema.members.size(); ++i) {
        const auto& [key, value] = schema.members[i];
        EXPECT_TRUE(keywords.count(key)) << where << ": " << key;
        if (key == "type") {
            EXPECT_EQ(i, 0u) << where;
        }
        if (key == "description") {
            EXPECT_EQ(i + 1, schema.members.size()) << where;
        }
        if (key == "format") {
            EXPECT_EQ(value.text, "utf8") << where;
        }
        // "additionalProperties" holds either a boolean, with nothing to descend into, or a schema
        // for the extra values, which must keep the same form.
        if (key == "items" || (key == "additionalProperties" && value.type == Codec::JSON::Type::Object)) {
            expectSchemaForm(value, where);
        }
        // A property's key is a name and its value a schema. The name extends where, so a nested
        // failure is reported under a path such as params/pane.
        if (key == "properties") {
            for (const auto& [name, property] : value.members)
                expectSchemaForm(property, std::string(where) + "/" + name);
        }
    }
}

TEST(OperationRegistry, EveryTextParsesAndEveryExampleValidates)
{
    const std::vector<std::string_view> topOrder = {"type", "properties", "required", "additionalProperties",
                                                    "description"};
    for (const Operation& operation : operations()) {
        // Adds the operation's name to failures raised below, including those in expectSchemaForm,
        // which is told only "params" or "result".
        SCOPED_TRACE(std::string(operation.name));
        const Codec::JSON::Value params = parsed(operation.params);
        const Codec::JSON::Value result = parsed(operation.result);
        const Codec::JSON::Value example = parsed(operation.example);
        EXPECT_FALSE(operation.description.empty());
        expectSchemaForm(params, "params");
        expectSchemaForm(result, "result");
        // At the top the keys keep one order, each where present.
        for (const Codec::JSON::Value* schema : {&params, &result}) {
            // last is one more than the previous key's position in topOrder, so positions must
            // strictly rise. The keys type, properties, required set it to 1, 2, 3; a second
            // required would need 2 + 1 > 3 and fails. An unlisted key gets position 5, the size
            // of the list, and fails the first half.
            std::size_t last = 0;
            for (const auto& [key, value] : schema->members) {
                const std::size_t at = std::find(topOrder.begin(), topOrder.end(), key) - topOrder.begin();
                EXPECT_TRUE(at < topOrder.size() && at + 1 > last) << key;
                last = at + 1;
            }
        }
        // Parameter schemas are closed objects, but for the handshake's.
        const Codec::JSON::Value* closed = member(params, "additionalProperties");
        // The handshake's schema is compared as text and has no "additionalProperties". For the
        // other rows a missing key fails just as a value of true does, and the null check comes
        // before the pointer is followed.
        if (operation.name == "initialize")
            EXPECT_EQ(operation.params, R"({"type":"object"})");
        else
            EXPECT_TRUE(closed && closed->type == Codec::JSON::Type::Boolean && !closed->boolean);

        // Checked before the members are read by position; their order in the text counts, params
        // first.
        ASSERT_EQ(example.members.size(), 2u);
        EXPECT_EQ(example.members[0].first, "params");
        EXPECT_EQ(example.members[1].first, "result");
        // The value comes first and the schema second. The streamed message dereferences the
        // error, but GoogleTest evaluates it only when the expectation fails, so an empty result
        // is not followed.
        const auto paramsError = Protocol::Control::validate(example.members[0].second, params);
        EXPECT_FALSE(paramsError) << paramsError->path << " " << paramsError->message;
        const auto resultError = Protocol::Control::validate(example.members[1].second, result);
        EXPECT_FALSE(resultError) << resultError->path << " " << resultError->message;
    }
}

TEST(OperationRegistry, RowsGivenInFull)
{
    // These rows are compared character for character, so a change of key order or spacing fails
    // too. The maxLength of 20 for expectedRevision fits the largest uint64, 18446744073709551615,
    // which has 20 digits and would lose precision as a number in a reader that uses doubles.
    // Window and pane numbers stop at 4294967295, the largest uint32, and stay integers.
    const struct {
        std::size_t index;
        std::string_view description, params, result, example;
    } rows[] = {
        {70, "Focuses a named pane in its window's active tab. An agent needs approval of this exact navigation.",
         R"({"type":"object","properties":{"pane":{"type":"integer","minimum":1,"maximum":4294967295}},"required":["pane"],"additionalProperties":false})",
         R"({"type":"object","properties":{"pane":{"type":"string"},"window":{"type":"string"}},"required":["pane","window"],"additionalProperties":false})",
         R"({"params":{"pane":3},"result":{"pane":"pane:3","window":"window:2"}})"},
        {73,
         "Closes a window only at the exact workspace structure revision confirmed by the caller, ending every "
         "session in its panes. An agent requires an attached person's approval. Closing the last window ends its "
         "workspace.",
         R"({"type":"object","properties":{"window":{"type":"integer","minimum":1,"maximum":4294967295,"description":"The window's number."},"expectedRevision":{"type":"string","minLength":1,"maxLength":20,"description":"The nonzero workspace structure revision from the current host tree, as an exact decimal uint64 string."}},"required":["window","expectedRevision"],"additionalProperties":false})",
         R"({"type":"object","properties":{"window":{"type":"string"},"sessionsEnded":{"type":"integer","minimum":0}},"required":["window","sessionsEnded"],"additionalProperties":false})",
         R"({"params":{"window":2,"expectedRevision":"7"},"result":{"window":"window:2","sessionsEnded":3}})"},
        {78,
         "Adds a tab with a new session to a window. An agent waits for an attached person to approve this exact "
         "change, and the requester must retain Drive and NewSession scopes.",
         R"({"type":"object","properties":{"window":{"type":"integer","minimum":1,"maximum":4294967295},"pane":{"type":"integer","minimum":1,"maximum":4294967295,"description":"Optional pane in the named window whose theme the new session inherits."}},"required":["window"],"additionalProperties":false})",
         R"({"type":"object","properties":{"tab":{"type":"string"},"pane":{"type":"string"},"session":{"type":"string"}},"required":["tab","pane","session"],"additionalProperties":false})",
         R"({"params":{"window":2},"result":{"tab":"tab:7","pane":"pane:8","session":"session:9"}})"},
        {82,
         "Decides one exact pending question of the named kind as its still-attached human recipient; structure "
         "permits only deny or once and additionally requires Owner or Driver with Drive scope for the unchanged "
         "original operation. A recipient that cannot show the question says unshown, which leaves it to the others "
         "asked and refuses it once none is left.",
         R"({"type":"object","properties":{"request":{"type":"integer","minimum":1,"maximum":4294967295},"kind":{"type":"string","enum":["attach","terminate","capability","structure"]},"decision":{"type":"string","enum":["deny","once","session","always","unshown"]}},"required":["request","kind","decision"],"additionalProperties":false})",
         R"({"type":"object","properties":{},"additionalProperties":false})",
         R"({"params":{"request":1,"kind":"structure","decision":"deny"},"result":{}})"},
        {52,
         "Ends the listing this connection began: the panes it was listed are unlisted and no workspace's structure "
         "is owed it but those of the workspaces it is attached to.",
         R"({"type":"object","properties":{},"additionalProperties":false})",
         R"({"type":"object","properties":{},"additionalProperties":false})", R"({"params":{},"result":{}})"},
    };
    for (const auto& row : rows) {
        const Operation& operation = operations()[row.index];
        EXPECT_EQ(operation.description, row.description) << operation.name;
        EXPECT_EQ(operation.params, row.params) << operation.name;
        EXPECT_EQ(operation.result, row.result) << operation.name;
        EXPECT_EQ(operation.example, row.example) << operation.name;
    }
    // The listing's answer: optional instances, closed items.
    const Codec::JSON::Value subscribe = parsed(operations()[51].result);
    // "instances" is absent from this list, which is what makes it optional; its schema under
    // "properties" still applies when it is present.
    const Codec::JSON::Value* required = member(subscribe, "required");
    ASSERT_TRUE(required);
    EXPECT_EQ(Codec::JSON::serialize(*required),
              R"(["workspaces","structureRevisions","paneRevisions","panes","hostNowUnixMilliseconds"])");
    EXPECT_EQ(Codec::JSON::serialize(*member(*member(subscribe, "properties"), "instances")),
              R"({"type":"array","maxItems":32,"items":{"type":"object","properties":{"socket":{"type":"string","maxLength":26},"executable":{"type":"string","maxLength":4096},"startedUnixSeconds":{"type":"integer","minimum":0}},"required":["socket","executable","startedUnixSeconds"],"additionalProperties":false}})");
}

TEST(OperationRegistry, FindsSyncMethodsByTheirWholeName)
{
    // The lookup returns a pointer into the registry's own array, not to a copy, so subtracting
    // the start of the array gives the row number.
    const Operation* focus = Protocol::Control::findSyncMethod("pane.focus");
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus - operations().data(), 70);
    EXPECT_EQ(focus->params,
              R"({"type":"object","properties":{"pane":{"type":"integer","minimum":1,"maximum":4294967295}},"required":["pane"],"additionalProperties":false})");
    // Near misses: a prefix, a name with one letter too many, and names from other surfaces, such
    // as terminal_new for MCP and search for the command line. The empty name matters because rows
    // without a Sync method hold an empty syncMethod, which a plain equality scan would match.
    for (const std::string_view name : {"", "ping", "hzy.ls", "pane.foc", "pane.focusX", "terminal_new", "search"})
        EXPECT_FALSE(Protocol::Control::findSyncMethod(name)) << name;
    for (std::size_t i = 30; i <= 83; ++i)
        EXPECT_EQ(Protocol::Control::findSyncMethod(registryOrder[i]), &operations()[i]);
}

TEST(OperationRegistry, UnparsableTextReadsAsAnEmptyObject)
{
    // The last text is a complete object followed by more characters. It must also give the empty
    // object, so the part before the damage is not used.
    for (const std::string_view text : {"", "{", "not json", R"({"a":1} x)"}) {
        const Codec::JSON::Value value = Protocol::Control::parseRegistryJSON(text);
        EXPECT_EQ(value.type, Codec::JSON::Type::Object) << text;
        EXPECT_TRUE(value.members.empty()) << text;
    }
    // Valid text, by contrast, survives parsing and serializing byte for byte, with its key order
    // kept.
    EXPECT_EQ(Codec::JSON::serialize(Protocol::Control::parseRegistryJSON(operations()[70].example)),
              operations()[70].example);
}

TEST(ConsentDetail, WordsInWireOrder)
{
    using Protocol::Control::ConsentDetail::decisions;
    using Protocol::Control::ConsentDetail::kinds;
    // Position counts here, not just membership. Both lists match the enum arrays in the params of
    // row 82, consent.respond, so a change to either has to be made there as well.
    EXPECT_EQ(std::vector<std::string_view>(kinds.begin(), kinds.end()),
              (std::vector<std::string_view> {"attach", "terminate", "capability", "structure"}));
    EXPECT_EQ(std::vector<std::string_view>(decisions.begin(), decisions.end()),
              (std::vector<std::string_view> {"deny", "once", "session", "always", "unshown"}));
}

} // namespace
} // namespace Halcyrune::ProtocolTest
