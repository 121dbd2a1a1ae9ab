// Workspace structure calls: an intent checked against the core's own picture of the host workspace,
// written as a JSON-RPC request of the host's structure methods, remembered until the host answers,
// and the answer checked against what was asked before the listener hears of it. Every refusal is
// silent: nothing is sent and nothing is remembered.

#include "protocol/RemoteSession.h"

#include "codec/FastUTF8.h"
#include "codec/JSON.h"
#include "protocol/CallAnswerChecks.h"
#include "protocol/CallTexts.h"
#include "workspace/ObjectIdentity.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Halcyrune::Session {

namespace StructureCallDetail {

using Codec::JSON::Type;
using Codec::JSON::Value;
using Kind = WorkspaceIntentType;

constexpr std::size_t pendingStructureLimit = 16;
constexpr std::size_t nameByteLimit = 4096;
constexpr std::string_view treeIdPrefix = "halcyrune.tree.";
constexpr std::string_view closeIdPrefix = "halcyrune.window-close.";

constexpr std::string_view methods[workspaceIntentKinds] = {
    "workspace.addWindow", "window.close",      "window.activate",    "workspace.addTab",  "workspace.closeTab",
    "tab.activate",        "workspace.split",   "",                   "workspace.closePane", "pane.focus",
    "window.moveFocus",    "pane.move",         "pane.swap",          "pane.moveToTab",    "pane.extractTab",
    "pane.extractWindow",  "tab.balance",       "pane.adjustRatio",   "divider.setRatio",  "pane.zoom",
    "workspace.rename",    "tab.rename",        "tab.moveToPane",     "tab.move",          "tab.extractWindow",
    "pane.moveToNewTab",   "label.set",         "label.set",          "label.set",         "client.label",
};

constexpr std::string_view directionWords[] = {"left", "right", "up", "down"};

std::string_view orientationWord(std::uint8_t orientation) { return orientation == 1 ? "horizontal" : "vertical"; }
std::string_view sideWord(std::uint8_t side) { return side == 0 ? "before" : "after"; }
std::string_view insertWord(std::uint8_t target) { return target == 1 ? "root" : "pane"; }

std::string callId(std::uint8_t kind, std::uint32_t request)
{
    std::string id(kind == 1 ? closeIdPrefix : treeIdPrefix);
    id += std::to_string(request);
    return id;
}

using Protocol::CallTexts::number;
using Protocol::CallTexts::text;

void put(Value& object, std::string_view name, Value value) { object.members.emplace_back(std::string(name), std::move(value)); }

using CallAnswerChecks::findMember;

bool validText(std::string_view text) { return Codec::FastUTF8::validate(text.data(), text.size()); }

bool acceptableLabel(std::string_view label)
{
    return Identity::checkLabel(label) == Identity::LabelCheck::acceptable && validText(label);
}

bool acceptableRatio(float ratio) { return std::isfinite(ratio) && ratio >= 0.0f && ratio <= 1.0f; }

// Where the model places a pane: the first tab, in window then tab order, whose tree holds it.
struct Place {
    std::uint32_t window = 0;
    std::uint32_t tab = 0;
};

Place placeOf(const Layout::Workspace* model, std::uint32_t pane)
{
    if (!model || pane == 0 || pane == noTargetPane)
        return {};
    const std::uint32_t window = model->surfaceHolding(pane);
    if (window == 0)
        return {};
    return {window, model->tabHolding(window, pane)};
}

bool windowInModel(const Layout::Workspace* model, std::uint32_t window)
{
    return model && window != 0 && model->surface(window);
}

bool tabInWindow(const Layout::Workspace* model, std::uint32_t window, std::uint32_t tab)
{
    const Layout::Surface* surface = model && window != 0 ? model->surface(window) : nullptr;
    if (!surface || tab == 0)
        return false;
    return std::any_of(surface->tabs.begin(), surface->tabs.begin() + surface->tabCount,
                       [&](const Layout::Tab& slot) { return slot.id == tab; });
}

// The object id number of a member written as "kind:number", or 0.
std::uint32_t objectNumber(const Value& result, std::string_view name, Identity::ObjectKind kind)
{
    const Value* value = findMember(result, name);
    if (!value || value->type != Type::String)
        return 0;
    const std::optional<Identity::ObjectID> id = Identity::parseObjectID(value->text);
    if (!id || id->kind != kind || id->number > std::numeric_limits<std::uint32_t>::max())
        return 0;
    return static_cast<std::uint32_t>(id->number);
}

// The word members joined by ":", a missing or non-text member reading as empty.
bool repeats(const Value& result, std::initializer_list<std::string_view> names, std::string_view echo)
{
    std::string joined;
    bool first = true;
    for (std::string_view name : names) {
        if (!first)
            joined += ':';
        first = false;
        const Value* value = findMember(result, name);
        if (value && value->type == Type::String)
            joined += value->text;
    }
    return joined == echo;
}

bool numberEquals(const Value& result, std::string_view name, double expected)
{
    const Value* value = findMember(result, name);
    return value && value->type == Type::Number && value->number == expected;
}

using ObjectKind = Identity::ObjectKind;

// Applies the result checks of the call's kind; fills the ids the kind reports.
bool resultMatches(const RemoteSessionCore::StructureCall& call, const Value& result, StructureAnswer& answer)
{
    const auto window = [&](std::string_view name) { return objectNumber(result, name, ObjectKind::window); };
    const auto tab = [&](std::string_view name) { return objectNumber(result, name, ObjectKind::tab); };
    const auto pane = [&](std::string_view name) { return objectNumber(result, name, ObjectKind::pane); };
    const auto session = [&](std::string_view name) { return objectNumber(result, name, ObjectKind::session); };
    const auto isNumber = [&](std::string_view name) {
        const Value* value = findMember(result, name);
        return value && value->type == Type::Number;
    };
    const auto moveChecks = [&] {
        return window("sourceWindow") == call.window && tab("sourceTab") == call.sourceTab
            && window("window") == call.second;
    };
    const auto targetChecks = [&] {
        return tab("tab") == call.targetTab && pane("target") == call.targetPane
            && repeats(result, {"orientation", "side", "insertTarget"}, call.echo);
    };
    switch (call.kind) {
    case 0:
        answer.window = window("window");
        answer.tab = tab("tab");
        answer.pane = pane("pane");
        answer.session = session("session");
        return window("sourceWindow") == call.window && pane("sourcePane") == call.subject && answer.window != 0
            && answer.window != call.window && answer.tab != 0 && answer.pane != 0 && answer.pane != pane("sourcePane")
            && answer.session != 0;
    case 1: return window("window") == call.subject && isNumber("sessionsEnded");
    case 4: return tab("tab") == call.subject && isNumber("sessionsEnded");
    case 8: return pane("pane") == call.subject && isNumber("sessionsEnded");
    case 2: return window("window") == call.subject;
    case 3:
        answer.tab = tab("tab");
        answer.pane = pane("pane");
        answer.session = session("session");
        return answer.tab != 0 && answer.pane != 0 && answer.session != 0;
    case 5: return window("window") == call.window && tab("tab") == call.subject;
    case 9: return window("window") == call.window && pane("pane") == call.subject;
    case 6:
        answer.pane = pane("pane");
        answer.session = session("session");
        return answer.pane != 0 && answer.session != 0;
    case 10:
        return window("window") == call.window && pane("fromPane") == call.subject && pane("pane") != 0
            && repeats(result, {"direction"}, call.echo);
    case 11:
    case 12:
        return pane("pane") == call.subject && pane("target") == call.second && window("window") == call.window
            && (call.kind == 12 || repeats(result, {"orientation", "side"}, call.echo));
    case 13: return moveChecks() && pane("pane") == call.subject && targetChecks();
    case 22: return moveChecks() && targetChecks();
    case 25: return moveChecks() && pane("pane") == call.subject && tab("tab") != 0;
    case 14:
    case 15: {
        const std::uint32_t into = window("window");
        const std::uint32_t made = tab("tab");
        (call.kind == 14 ? answer.tab : answer.window) = call.kind == 14 ? made : into;
        const bool sameWindow = into == call.window;
        return into != 0 && made != 0 && window("sourceWindow") == call.window && pane("pane") == call.subject
            && tab("sourceTab") == call.second && made != call.second && (call.kind == 14 ? sameWindow : !sameWindow);
    }
    case 24:
        answer.window = window("window");
        return answer.window != 0 && tab("tab") != 0 && window("sourceWindow") == call.window
            && tab("tab") == call.subject && answer.window != call.window;
    case 16:
    case 17:
    case 18: {
        if (window("window") != call.window || tab("tab") != call.sourceTab)
            return false;
        if (call.kind == 17)
            return numberEquals(result, "step", call.ratio) && pane("pane") == call.subject
                && repeats(result, {"direction"}, call.echo);
        if (call.kind == 18) {
            const Value* path = findMember(result, "path");
            return numberEquals(result, "ratio", call.ratio) && path && path->type == Type::Array
                && Codec::JSON::serialize(*path) == call.echo;
        }
        return true;
    }
    case 19: return pane("pane") == call.subject && repeats(result, {"state"}, call.echo);
    case 20:
        return objectNumber(result, "workspace", ObjectKind::workspace) == call.subject
            && repeats(result, {"name"}, call.echo);
    case 21: return tab("tab") == call.subject && repeats(result, {"name"}, call.echo);
    case 23: return tab("tab") == call.subject && window("window") == call.second && numberEquals(result, "index", call.index);
    case 26:
    case 27:
    case 28: {
        const ObjectKind kind = call.kind == 26 ? ObjectKind::window : call.kind == 27 ? ObjectKind::pane : ObjectKind::session;
        return objectNumber(result, "object", kind) == call.subject && repeats(result, {"label"}, call.echo);
    }
    case 29: return objectNumber(result, "client", ObjectKind::client) != 0 && repeats(result, {"label"}, call.echo);
    default: return false;
    }
}

} // namespace StructureCallDetail

std::uint32_t RemoteSessionCore::paneForSession(std::uint32_t session)
{
    const RemoteSessionCore& holder = holdingCore();
    const auto pair = std::ranges::find_if(holder.paneSessions, [&](const auto& entry) { return entry.second == session; });
    return pair == holder.paneSessions.end() ? 0 : pair->first;
}

std::uint32_t RemoteSessionCore::sendWorkspaceVerb(WorkspaceIntent intent)
{
    if (intent.kind == WorkspaceIntentType::closeWindow || intent.kind == WorkspaceIntentType::unused)
        return 0;
    if (sharedConnection) {
        WorkspaceConnection link = sharedConnection; // outlives the forwarding
        return link.sendWorkspaceVerb(*this, std::move(intent));
    }
    if (!live || structureCallCounter == std::numeric_limits<std::uint32_t>::max())
        return 0;
    intent.requestNumber = ++structureCallCounter;
    intent.workspace = workspaceID();
    return sendStructureCall(intent, 0) ? intent.requestNumber : 0;
}

bool RemoteSessionCore::sendStructureCall(const WorkspaceIntent& intent, std::uint64_t revision)
{
    using namespace StructureCallDetail;
    const Protocol::Sync::ClientConnection* connection = activeConnection();
    if (intent.requestNumber == 0 || !channel || !live || stopped || !connection || connection->state != Protocol::Sync::ConnectionState::open
        || pendingStructureCalls.size() >= pendingStructureLimit)
        return false;
    const auto kindValue = static_cast<std::uint8_t>(intent.kind);
    if (kindValue == 7 || kindValue >= workspaceIntentKinds)
        return false;

    const Layout::Workspace* model = workspace();
    const Place placed = placeOf(model, intent.pane);
    const bool paneInWindow = intent.window != 0 && placed.tab != 0 && placed.window == intent.window;
    const bool windowKnown = windowInModel(model, intent.window);
    const bool tabKnown = windowKnown && tabInWindow(model, intent.window, intent.tab);
    const std::string expected = std::to_string(kindValue == 1 ? revision : structureRevision);
    const bool revisionKnown = (kindValue == 1 ? revision : structureRevision) != 0;
    const bool nameOk = intent.text.size() <= nameByteLimit && validText(intent.text);

    StructureCall call;
    call.requestNumber = intent.requestNumber;
    call.kind = kindValue;
    call.window = intent.window;
    call.ratio = intent.ratio;
    Value params;
    params.type = Type::Object;
    const auto putId = [&](std::string_view name, std::uint32_t id) { put(params, name, number(id)); };
    const auto putRevision = [&] { put(params, "expectedRevision", text(expected)); };
    const auto putTabAt = [&](std::uint32_t tab) {
        putId("window", intent.window);
        putId("tab", tab);
        putRevision();
    };
    const auto putPaneAt = [&] {
        putId("window", intent.window);
        putId("pane", intent.pane);
        putRevision();
    };
    const auto putWords = [&](bool withInsert) {
        put(params, "orientation", text(orientationWord(intent.orientation)));
        put(params, "side", text(sideWord(intent.side)));
        call.echo = std::string(orientationWord(intent.orientation)) + ":" + std::string(sideWord(intent.side));
        if (withInsert) {
            put(params, "insertTarget", text(insertWord(intent.insertTarget)));
            call.echo += ":" + std::string(insertWord(intent.insertTarget));
        }
    };
    const Place target = placeOf(model, intent.target);

    switch (intent.kind) {
    case Kind::addWindow:
        if (!paneInWindow || !revisionKnown)
            return false;
        putPaneAt();
        call.subject = intent.pane;
        break;
    case Kind::closeWindow:
        if (!revisionKnown || intent.window == 0)
            return false;
        putId("window", intent.window);
        putRevision();
        call.subject = intent.window;
        break;
    case Kind::activateWindow:
        if (!windowKnown)
            return false;
        putId("window", intent.window);
        call.subject = intent.window;
        break;
    case Kind::addTab:
        if (!paneInWindow)
            return false;
        putId("window", intent.window);
        putId("pane", intent.pane);
        call.subject = intent.pane;
        break;
    case Kind::closeTab:
    case Kind::activateTab:
        if (!tabKnown)
            return false;
        putId("tab", intent.tab);
        call.subject = intent.tab;
        call.second = intent.kind == Kind::activateTab ? intent.window : 0;
        break;
    case Kind::splitPane:
        if (!paneInWindow || intent.orientation > 1 || !acceptableRatio(intent.ratio))
            return false;
        putId("pane", intent.pane);
        put(params, "orientation", text(orientationWord(intent.orientation)));
        put(params, "ratio", number(intent.ratio));
        call.subject = intent.pane;
        break;
    case Kind::closePane:
    case Kind::focusPane:
        if (!paneInWindow)
            return false;
        putId("pane", intent.pane);
        call.subject = intent.pane;
        call.second = intent.kind == Kind::focusPane ? intent.window : 0;
        break;
    case Kind::moveFocus: {
        if (!windowKnown || !revisionKnown || intent.direction > 3 || model->tabCount(intent.window) == 0)
            return false;
        const std::uint32_t from = model->focusedPane(intent.window);
        if (from == 0)
            return false;
        putId("window", intent.window);
        putId("pane", from);
        put(params, "direction", text(directionWords[intent.direction]));
        putRevision();
        call.subject = from;
        call.second = intent.window;
        call.echo = directionWords[intent.direction];
        break;
    }
    case Kind::movePane:
    case Kind::swapPane: {
        if (!paneInWindow || !revisionKnown || intent.pane == intent.target || target.window != intent.window
            || target.tab == 0)
            return false;
        if (model->tabCount(intent.window) > 0) {
            const std::uint32_t active = model->activeTab(intent.window);
            if (placed.tab != active || target.tab != active)
                return false;
        }
        const bool words = intent.kind == Kind::movePane;
        if (words && (intent.orientation > 1 || intent.side > 1))
            return false;
        putId("window", intent.window);
        putId("pane", intent.pane);
        putId("target", intent.target);
        putRevision();
        if (words)
            putWords(false);
        call.subject = intent.pane;
        call.second = intent.target;
        break;
    }
    case Kind::movePaneToTab:
        if (!paneInWindow || !revisionKnown || target.tab == 0 || intent.targetTab != target.tab
            || intent.pane == intent.target || intent.orientation > 1 || intent.side > 1 || intent.insertTarget > 1)
            return false;
        putPaneAt();
        putId("tab", target.tab);
        putId("target", intent.target);
        putWords(true);
        call.subject = intent.pane;
        call.second = target.window;
        call.sourceTab = placed.tab;
        call.targetPane = intent.target;
        call.targetTab = target.tab;
        break;
    case Kind::extractPaneToTab:
    case Kind::extractPaneToWindow:
        if (!paneInWindow || !revisionKnown)
            return false;
        putPaneAt();
        call.subject = intent.pane;
        call.second = placed.tab;
        break;
    case Kind::balanceTab:
    case Kind::adjustRatio:
    case Kind::setDividerRatio: {
        if (!revisionKnown || !windowKnown)
            return false;
        std::uint32_t tab = intent.tab;
        if (tab == 0 && intent.pane != 0) {
            tab = model->tabHolding(intent.window, intent.pane);
            if (tab == 0)
                return false;
        } else if (tab == 0) {
            tab = model->activeTab(intent.window);
        }
        if (!tabInWindow(model, intent.window, tab))
            return false;
        const Panes::Tree* tree = model->paneTree(intent.window, tab);
        if (!tree)
            return false;
        call.sourceTab = tab;
        call.subject = tab;
        if (intent.kind == Kind::adjustRatio) {
            const std::uint32_t pane = intent.pane != 0 ? intent.pane : static_cast<std::uint32_t>(tree->focusedPane());
            if (pane == noTargetPane || tree->leafForPaneID(static_cast<int>(pane)) < 0 || !std::isfinite(intent.ratio)
                || intent.ratio <= 0.0f || intent.ratio > 1.0f || intent.direction > 3)
                return false;
            putTabAt(tab);
            putId("pane", pane);
            put(params, "direction", text(directionWords[intent.direction]));
            put(params, "step", number(intent.ratio));
            call.subject = pane;
            call.echo = directionWords[intent.direction];
        } else if (intent.kind == Kind::setDividerRatio) {
            if (!acceptableRatio(intent.ratio))
                return false;
            const std::optional<Panes::DividerPath> path = Panes::dividerPath(*tree, intent.divider);
            if (!path)
                return false;
            Value steps;
            steps.type = Type::Array;
            for (int i = 0; i < path->length; ++i)
                steps.items.push_back(number(path->steps[static_cast<std::size_t>(i)]));
            call.echo = Codec::JSON::serialize(steps);
            putTabAt(tab);
            put(params, "path", std::move(steps));
            put(params, "ratio", number(intent.ratio));
        } else {
            putTabAt(tab);
        }
        break;
    }
    case Kind::zoomPane: {
        if (!paneInWindow || !revisionKnown)
            return false;
        const Layout::Surface* surface = model->surface(intent.window);
        const std::string_view state = surface && surface->zoomedPane == intent.pane ? "unzoomed" : "zoomed";
        putId("pane", intent.pane);
        put(params, "state", text(state));
        putRevision();
        call.subject = intent.pane;
        call.echo = state;
        break;
    }
    case Kind::renameWorkspace: {
        const std::uint32_t number = workspaceID();
        if (!model || !nameOk || number == 0)
            return false;
        putId("workspace", number);
        put(params, "name", text(intent.text));
        call.subject = number;
        call.echo = intent.text;
        break;
    }
    case Kind::renameTab:
        if (!model || !nameOk || !tabKnown)
            return false;
        putId("tab", intent.tab);
        put(params, "name", text(intent.text));
        call.subject = intent.tab;
        call.echo = intent.text;
        break;
    case Kind::moveTabToPane:
        if (!tabKnown || !revisionKnown || target.tab == 0 || target.tab == intent.tab || intent.orientation > 1
            || intent.side > 1 || intent.insertTarget > 1)
            return false;
        putTabAt(intent.tab);
        putId("target", intent.target);
        putWords(true);
        call.subject = intent.tab;
        call.second = target.window;
        call.sourceTab = intent.tab;
        call.targetPane = intent.target;
        call.targetTab = target.tab;
        break;
    case Kind::moveTab: {
        if (!tabKnown || target.tab == 0 || target.window == intent.window)
            return false;
        const int count = model->tabCount(target.window);
        if (count > Layout::tabLimit - 1)
            return false;
        putId("tab", intent.tab);
        putId("window", target.window);
        putId("index", static_cast<std::uint32_t>(count));
        call.subject = intent.tab;
        call.second = target.window;
        call.index = static_cast<std::uint32_t>(count);
        break;
    }
    case Kind::extractTabToWindow:
        if (!tabKnown || !revisionKnown)
            return false;
        putTabAt(intent.tab);
        call.subject = intent.tab;
        call.second = intent.tab;
        break;
    case Kind::movePaneToNewTab:
        if (!paneInWindow || !revisionKnown || target.tab == 0)
            return false;
        putPaneAt();
        putId("targetWindow", target.window);
        call.subject = intent.pane;
        call.second = target.window;
        call.sourceTab = placed.tab;
        break;
    case Kind::labelWindow:
    case Kind::labelPane:
    case Kind::labelSession: {
        Identity::ObjectID object;
        if (intent.kind == Kind::labelWindow) {
            if (!windowKnown)
                return false;
            object = {Identity::ObjectKind::window, intent.window};
        } else {
            if (!paneInWindow)
                return false;
            object = {Identity::ObjectKind::pane, intent.pane};
            if (intent.kind == Kind::labelSession) {
                const RemoteSessionCore& holder = holdingCore();
                const auto pair = std::ranges::find_if(holder.paneSessions,
                                                       [&](const auto& entry) { return entry.first == intent.pane; });
                if (pair == holder.paneSessions.end())
                    return false;
                object = {Identity::ObjectKind::session, pair->second};
            }
        }
        if (!acceptableLabel(intent.text))
            return false;
        put(params, "object", text(Identity::format(object)));
        put(params, "label", text(intent.text));
        call.subject = static_cast<std::uint32_t>(object.number);
        call.echo = intent.text;
        break;
    }
    case Kind::labelClient:
        if (!model || workspaceID() == 0 || !acceptableLabel(intent.text))
            return false;
        put(params, "label", text(intent.text));
        call.echo = intent.text;
        break;
    default: return false;
    }

    const Value request = Protocol::CallTexts::call(callId(kindValue, intent.requestNumber), methods[kindValue],
                                                    std::move(params));
    if (!syncCore->call(Codec::JSON::serialize(request)))
        return false;
    pendingStructureCalls.push_back(std::move(call));

    const std::uint64_t mark = generation.load();
    const LifetimeRef alive(lifetime);
    flushScreen();
    const RemoteSessionCore* still = alive.core();
    return still && !still->stopped && still->live && still->generation.load() == mark;
}

void RemoteSessionCore::receiveStructureAnswer(std::string_view text)
{
    using namespace StructureCallDetail;
    bool ok = false;
    const Value root = Codec::JSON::parse(text, ok);
    if (!ok || root.type != Type::Object)
        return;
    const Value* id = findMember(root, "id");
    if (!id || id->type != Type::String)
        return;
    const auto found = std::ranges::find_if(pendingStructureCalls, [&](const StructureCall& call) {
        return callId(call.kind, call.requestNumber) == id->text;
    });
    if (found == pendingStructureCalls.end())
        return;
    const StructureCall call = std::move(*found);
    pendingStructureCalls.erase(found);

    StructureAnswer answer {call.requestNumber, false, 0, 0, 0, 0};
    const Value* version = findMember(root, "jsonrpc");
    const Value* result = findMember(root, "result");
    if (version && version->type == Type::String && version->text == "2.0" && !findMember(root, "error") && result
        && result->type == Type::Object)
        answer.accepted = resultMatches(call, *result, answer);
    else
        answer = {call.requestNumber, false, 0, 0, 0, 0};

    const auto awaited = std::ranges::find_if(awaitedActivations, [&](const AwaitedActivation& record) {
        return record.requestNumber == call.requestNumber;
    });
    if (awaited != awaitedActivations.end()) {
        const Layout::Workspace* model = workspace();
        if (!answer.accepted || (model && model->surface(awaited->window)
                                 && model->activeTab(awaited->window) == awaited->tab))
            awaitedActivations.erase(awaited);
        else
            awaited->answered = 1;
    }

    // On a link core the answer goes back to the attached core that asked.
    RemoteSessionListener* told = listener;
    if (ownLink) {
        const auto asked = ownLink->requests.find(call.requestNumber);
        if (asked != ownLink->requests.end()) {
            if (RemoteSessionCore* asker = asked->second.core())
                told = asker->listener;
            ownLink->requests.erase(asked);
        }
    }
    told->structureAnswered(answer);
}

} // namespace Halcyrune::Session
