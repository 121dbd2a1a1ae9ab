// Workspace structure calls: an intent checked against the core's own picture of the host workspace,
// written as a JSON-RPC request of the host's structure methods, remembered until the host answers,
// and the answer checked against what was asked before the listener hears of it. Every refusal is
// silent: nothing is sent and nothing is remembered.
//
// Each kind of intent is one row of `operations`: its method, what its ids must name in the model,
// the revision it is written against, the limit on its text, the params it writes in order and the
// ids its answer must repeat. The few kinds that work out an id of their own (the focused pane, the
// tab a ratio applies to, a label's object) name a helper in their row.

#include "protocol/RemoteSession.h"

#include "codec/FastUTF8.h"
#include "codec/JSON.h"
#include "protocol/CallAnswerChecks.h"
#include "protocol/CallTexts.h"
#include "workspace/ObjectIdentity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace Halcyrune::Session {

namespace StructureCallDetail {

using Codec::JSON::Type;
using Codec::JSON::Value;
using Kind = WorkspaceIntentType;
using ObjectKind = Identity::ObjectKind;
using StructureCall = RemoteSessionCore::StructureCall;

constexpr std::size_t pendingStructureLimit = 16;
constexpr std::size_t nameByteLimit = 4096;
constexpr std::string_view treeIdPrefix = "halcyrune.tree.";
constexpr std::string_view closeIdPrefix = "halcyrune.window-close.";

// The words an intent's coded fields go out as, indexed by the field; a value past the end is refused.
constexpr std::string_view orientationWords[] = {"vertical", "horizontal"};
constexpr std::string_view sideWords[] = {"before", "after"};
constexpr std::string_view insertWords[] = {"pane", "root"};
constexpr std::string_view directionWords[] = {"left", "right", "up", "down"};

template <std::size_t count> constexpr bool names(const std::string_view (&)[count], std::uint8_t value)
{
    return value < count;
}

std::string callId(Kind kind, std::uint32_t request)
{
    std::string id(kind == Kind::closeWindow ? closeIdPrefix : treeIdPrefix);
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

// A step moves a divider by something, and by no more than the whole.
bool acceptableStep(float step) { return std::isfinite(step) && step > 0.0f && step <= 1.0f; }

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

// What an intent's ids must name in the core's picture of the workspace.
enum class Needs : std::uint8_t {
    windowId,     // a window id, whether the picture holds it or not
    window,       // a window the picture holds
    tab,          // a tab of that window
    paneInWindow, // a pane lying in that window
    workspace,    // a picture, and the workspace's number
    never,        // the kind is never sent
};

// The revision a call is written against: none, the structure revision the core last saw, or the
// one its caller gives (a window close).
enum class Revision : std::uint8_t { none, seen, given };

enum class TextLimit : std::uint8_t { none, name, label };

// A member of a call's params; a row lists those its call writes, in the order it writes them.
enum class Field : std::uint8_t {
    end, window, tab, pane, target, targetWindow, workspace, index, expectedRevision, orientation,
    side, insertTarget, direction, ratio, step, path, state, name, object, label,
};

constexpr std::string_view fieldNames[] = {
    "", "window", "tab", "pane", "target", "targetWindow", "workspace", "index", "expectedRevision", "orientation",
    "side", "insertTarget", "direction", "ratio", "step", "path", "state", "name", "object", "label",
};
static_assert(std::size(fieldNames) == static_cast<std::size_t>(Field::label) + 1);

// The members the answer must repeat as the call wrote them.
constexpr bool repeated(Field field)
{
    switch (field) {
    case Field::orientation:
    case Field::side:
    case Field::insertTarget:
    case Field::direction:
    case Field::path:
    case Field::state:
    case Field::name:
    case Field::label: return true;
    default: return false;
    }
}

// The ids and values a call is written from: the intent's own, refined by its kind's helper.
struct Draft {
    const WorkspaceIntent& intent;
    const Layout::Workspace* model = nullptr;
    Place placed; // where the intent's pane lies
    Place target; // where the target pane lies
    std::span<const std::pair<std::uint32_t, std::uint32_t>> paneSessions;
    std::uint32_t workspace = 0;
    std::uint32_t window = 0;
    std::uint32_t tab = 0;
    std::uint32_t pane = 0;
    std::uint32_t index = 0;
    std::string_view state;
    Value path;
    Identity::ObjectID object;
};

// Which of the draft's ids the call record keeps for checking the answer.
enum class Id : std::uint8_t { none, window, tab, pane, target, placedTab, targetWindow, workspace, object };

struct Kept {
    Id subject = Id::none;
    Id second = Id::none;
    Id sourceTab = Id::none;
};

std::uint32_t idOf(Id id, const Draft& draft)
{
    switch (id) {
    case Id::none: return 0;
    case Id::window: return draft.window;
    case Id::tab: return draft.tab;
    case Id::pane: return draft.pane;
    case Id::target: return draft.intent.target;
    case Id::placedTab: return draft.placed.tab;
    case Id::targetWindow: return draft.target.window;
    case Id::workspace: return draft.workspace;
    case Id::object: return static_cast<std::uint32_t>(draft.object.number);
    }
    return 0;
}

// The helpers of the kinds whose columns do not say everything: each checks what only its kind
// needs and fills the ids it works out. False refuses the intent.

bool targetPlaced(const Draft& draft) { return draft.target.tab != 0; }

// The pane whose focus moves: the window's focused pane, in a window that shows a tab.
bool focusedPane(Draft& draft)
{
    if (draft.model->tabCount(draft.intent.window) == 0)
        return false;
    draft.pane = draft.model->focusedPane(draft.intent.window);
    return draft.pane != 0;
}

// A pane moves or swaps with another pane of its window, both in the active tab when there are tabs.
bool besidePaneInActiveTab(Draft& draft)
{
    const WorkspaceIntent& intent = draft.intent;
    if (!targetPlaced(draft) || intent.pane == intent.target || draft.target.window != intent.window)
        return false;
    if (draft.model->tabCount(intent.window) == 0)
        return true;
    const std::uint32_t active = draft.model->activeTab(intent.window);
    return draft.placed.tab == active && draft.target.tab == active;
}

// The target lies in the tab the intent expects it in, and the call names that tab.
bool besidePaneInNamedTab(Draft& draft)
{
    const WorkspaceIntent& intent = draft.intent;
    if (!targetPlaced(draft) || intent.targetTab != draft.target.tab || intent.pane == intent.target)
        return false;
    draft.tab = draft.target.tab;
    return true;
}

bool besidePaneOfAnotherTab(Draft& draft) { return targetPlaced(draft) && draft.target.tab != draft.intent.tab; }

bool intoTargetWindow(Draft& draft) { return targetPlaced(draft); }

// A tab goes last into another window that has room for it.
bool toTheEndOfAnotherWindow(Draft& draft)
{
    if (!targetPlaced(draft) || draft.target.window == draft.intent.window)
        return false;
    const int count = draft.model->tabCount(draft.target.window);
    if (count > Layout::tabLimit - 1)
        return false;
    draft.window = draft.target.window;
    draft.index = static_cast<std::uint32_t>(count);
    return true;
}

// The tab a ratio call works on (the one named, else the pane's, else the window's active tab) and its tree.
const Panes::Tree* ratioTree(Draft& draft)
{
    const WorkspaceIntent& intent = draft.intent;
    std::uint32_t tab = intent.tab;
    if (tab == 0 && intent.pane != 0) {
        tab = draft.model->tabHolding(intent.window, intent.pane);
        if (tab == 0)
            return nullptr;
    } else if (tab == 0) {
        tab = draft.model->activeTab(intent.window);
    }
    if (!tabInWindow(draft.model, intent.window, tab))
        return nullptr;
    draft.tab = tab;
    return draft.model->paneTree(intent.window, tab);
}

bool ratioTab(Draft& draft) { return ratioTree(draft) != nullptr; }

// The pane whose divider moves: the one named, else the tab's focused pane, a leaf of the tab's tree.
bool ratioPane(Draft& draft)
{
    const Panes::Tree* tree = ratioTree(draft);
    if (!tree)
        return false;
    const WorkspaceIntent& intent = draft.intent;
    draft.pane = intent.pane != 0 ? intent.pane : static_cast<std::uint32_t>(tree->focusedPane());
    return draft.pane != noTargetPane && tree->leafForPaneID(static_cast<int>(draft.pane)) >= 0;
}

// The divider's path from the tree's root, as a list of steps.
bool dividerPath(Draft& draft)
{
    const Panes::Tree* tree = ratioTree(draft);
    const std::optional<Panes::DividerPath> path = tree ? Panes::dividerPath(*tree, draft.intent.divider) : std::nullopt;
    if (!path)
        return false;
    draft.path.type = Type::Array;
    for (int i = 0; i < path->length; ++i)
        draft.path.items.push_back(number(path->steps[static_cast<std::size_t>(i)]));
    return true;
}

// Zooming a pane the picture shows zoomed asks for the opposite.
bool zoomToggle(Draft& draft)
{
    const Layout::Surface* surface = draft.model->surface(draft.intent.window);
    draft.state = surface && surface->zoomedPane == draft.intent.pane ? "unzoomed" : "zoomed";
    return true;
}

bool windowObject(Draft& draft)
{
    draft.object = {ObjectKind::window, draft.intent.window};
    return true;
}

bool paneObject(Draft& draft)
{
    draft.object = {ObjectKind::pane, draft.intent.pane};
    return true;
}

// The session the pane shows, as the host paired them.
bool sessionObject(Draft& draft)
{
    const auto pair = std::ranges::find_if(draft.paneSessions, [&](const auto& entry) { return entry.first == draft.intent.pane; });
    if (pair == draft.paneSessions.end())
        return false;
    draft.object = {ObjectKind::session, pair->second};
    return true;
}

using Helper = bool (*)(Draft&);

struct Operation {
    Kind kind;
    std::string_view method;
    Needs needs;
    Revision revision;
    TextLimit text;
    std::array<Field, 8> fields; // Field::end closes a shorter list
    Kept kept;
    Helper helper = nullptr;
};

using F = Field;
using N = Needs;
using R = Revision;
using T = TextLimit;

constexpr Operation operations[] = {
    {Kind::addWindow, "workspace.addWindow", N::paneInWindow, R::seen, T::none,
     {F::window, F::pane, F::expectedRevision}, {Id::pane}},
    {Kind::closeWindow, "window.close", N::windowId, R::given, T::none,
     {F::window, F::expectedRevision}, {Id::window}},
    {Kind::activateWindow, "window.activate", N::window, R::none, T::none, {F::window}, {Id::window}},
    {Kind::addTab, "workspace.addTab", N::paneInWindow, R::none, T::none, {F::window, F::pane}, {Id::pane}},
    {Kind::closeTab, "workspace.closeTab", N::tab, R::none, T::none, {F::tab}, {Id::tab}},
    {Kind::activateTab, "tab.activate", N::tab, R::none, T::none, {F::tab}, {Id::tab, Id::window}},
    {Kind::splitPane, "workspace.split", N::paneInWindow, R::none, T::none,
     {F::pane, F::orientation, F::ratio}, {Id::pane}},
    {Kind::unused, "", N::never, R::none, T::none, {}, {}},
    {Kind::closePane, "workspace.closePane", N::paneInWindow, R::none, T::none, {F::pane}, {Id::pane}},
    {Kind::focusPane, "pane.focus", N::paneInWindow, R::none, T::none, {F::pane}, {Id::pane, Id::window}},
    {Kind::moveFocus, "window.moveFocus", N::window, R::seen, T::none,
     {F::window, F::pane, F::direction, F::expectedRevision}, {Id::pane, Id::window}, focusedPane},
    {Kind::movePane, "pane.move", N::paneInWindow, R::seen, T::none,
     {F::window, F::pane, F::target, F::expectedRevision, F::orientation, F::side}, {Id::pane, Id::target},
     besidePaneInActiveTab},
    {Kind::swapPane, "pane.swap", N::paneInWindow, R::seen, T::none,
     {F::window, F::pane, F::target, F::expectedRevision}, {Id::pane, Id::target}, besidePaneInActiveTab},
    {Kind::movePaneToTab, "pane.moveToTab", N::paneInWindow, R::seen, T::none,
     {F::window, F::pane, F::expectedRevision, F::tab, F::target, F::orientation, F::side, F::insertTarget},
     {Id::pane, Id::targetWindow, Id::placedTab}, besidePaneInNamedTab},
    {Kind::extractPaneToTab, "pane.extractTab", N::paneInWindow, R::seen, T::none,
     {F::window, F::pane, F::expectedRevision}, {Id::pane, Id::placedTab}},
    {Kind::extractPaneToWindow, "pane.extractWindow", N::paneInWindow, R::seen, T::none,
     {F::window, F::pane, F::expectedRevision}, {Id::pane, Id::placedTab}},
    {Kind::balanceTab, "tab.balance", N::window, R::seen, T::none,
     {F::window, F::tab, F::expectedRevision}, {Id::tab, Id::none, Id::tab}, ratioTab},
    {Kind::adjustRatio, "pane.adjustRatio", N::window, R::seen, T::none,
     {F::window, F::tab, F::expectedRevision, F::pane, F::direction, F::step}, {Id::pane, Id::none, Id::tab}, ratioPane},
    {Kind::setDividerRatio, "divider.setRatio", N::window, R::seen, T::none,
     {F::window, F::tab, F::expectedRevision, F::path, F::ratio}, {Id::tab, Id::none, Id::tab}, dividerPath},
    {Kind::zoomPane, "pane.zoom", N::paneInWindow, R::seen, T::none,
     {F::pane, F::state, F::expectedRevision}, {Id::pane}, zoomToggle},
    {Kind::renameWorkspace, "workspace.rename", N::workspace, R::none, T::name,
     {F::workspace, F::name}, {Id::workspace}},
    {Kind::renameTab, "tab.rename", N::tab, R::none, T::name, {F::tab, F::name}, {Id::tab}},
    {Kind::moveTabToPane, "tab.moveToPane", N::tab, R::seen, T::none,
     {F::window, F::tab, F::expectedRevision, F::target, F::orientation, F::side, F::insertTarget},
     {Id::tab, Id::targetWindow, Id::tab}, besidePaneOfAnotherTab},
    {Kind::moveTab, "tab.move", N::tab, R::none, T::none,
     {F::tab, F::window, F::index}, {Id::tab, Id::targetWindow}, toTheEndOfAnotherWindow},
    {Kind::extractTabToWindow, "tab.extractWindow", N::tab, R::seen, T::none,
     {F::window, F::tab, F::expectedRevision}, {Id::tab, Id::tab}},
    {Kind::movePaneToNewTab, "pane.moveToNewTab", N::paneInWindow, R::seen, T::none,
     {F::window, F::pane, F::expectedRevision, F::targetWindow}, {Id::pane, Id::targetWindow, Id::placedTab},
     intoTargetWindow},
    {Kind::labelWindow, "label.set", N::window, R::none, T::label, {F::object, F::label}, {Id::object}, windowObject},
    {Kind::labelPane, "label.set", N::paneInWindow, R::none, T::label, {F::object, F::label}, {Id::object}, paneObject},
    {Kind::labelSession, "label.set", N::paneInWindow, R::none, T::label, {F::object, F::label}, {Id::object},
     sessionObject},
    {Kind::labelClient, "client.label", N::workspace, R::none, T::label, {F::label}, {}},
};

// A row per kind, in the kind's order, and a call written against a revision names it.
constexpr bool wellFormed()
{
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        const Operation& row = operations[i];
        const bool namesRevision = std::ranges::find(row.fields, Field::expectedRevision) != row.fields.end();
        if (static_cast<std::size_t>(row.kind) != i || namesRevision != (row.revision != Revision::none))
            return false;
    }
    return std::size(operations) == workspaceIntentKinds;
}
static_assert(wellFormed());

const Operation* operationOf(Kind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(operations) ? &operations[index] : nullptr;
}

bool namesWhatItNeeds(Needs needs, const Draft& draft)
{
    const WorkspaceIntent& intent = draft.intent;
    switch (needs) {
    case Needs::windowId: return intent.window != 0;
    case Needs::window: return windowInModel(draft.model, intent.window);
    case Needs::tab: return windowInModel(draft.model, intent.window) && tabInWindow(draft.model, intent.window, intent.tab);
    case Needs::paneInWindow: return intent.window != 0 && draft.placed.tab != 0 && draft.placed.window == intent.window;
    case Needs::workspace: return draft.model && draft.workspace != 0;
    case Needs::never: return false;
    }
    return false;
}

bool textFits(TextLimit limit, std::string_view text)
{
    switch (limit) {
    case TextLimit::none: return true;
    case TextLimit::name: return text.size() <= nameByteLimit && validText(text);
    case TextLimit::label: return acceptableLabel(text);
    }
    return false;
}

// Whether the intent's coded and numeric fields hold values the call can write.
bool valueFits(Field field, const WorkspaceIntent& intent)
{
    switch (field) {
    case Field::orientation: return names(orientationWords, intent.orientation);
    case Field::side: return names(sideWords, intent.side);
    case Field::insertTarget: return names(insertWords, intent.insertTarget);
    case Field::direction: return names(directionWords, intent.direction);
    case Field::ratio: return acceptableRatio(intent.ratio);
    case Field::step: return acceptableStep(intent.ratio);
    default: return true;
    }
}

bool admitted(const Operation& operation, const Draft& draft, std::uint64_t revision)
{
    return namesWhatItNeeds(operation.needs, draft) && (operation.revision == Revision::none || revision != 0)
        && textFits(operation.text, draft.intent.text)
        && std::ranges::all_of(operation.fields, [&](Field field) { return valueFits(field, draft.intent); });
}

Value fieldValue(Field field, const Draft& draft, std::string_view revision)
{
    const WorkspaceIntent& intent = draft.intent;
    switch (field) {
    case Field::end: break;
    case Field::window: return number(draft.window);
    case Field::tab: return number(draft.tab);
    case Field::pane: return number(draft.pane);
    case Field::target: return number(intent.target);
    case Field::targetWindow: return number(draft.target.window);
    case Field::workspace: return number(draft.workspace);
    case Field::index: return number(draft.index);
    case Field::expectedRevision: return text(revision);
    case Field::orientation: return text(orientationWords[intent.orientation]);
    case Field::side: return text(sideWords[intent.side]);
    case Field::insertTarget: return text(insertWords[intent.insertTarget]);
    case Field::direction: return text(directionWords[intent.direction]);
    case Field::ratio:
    case Field::step: return number(intent.ratio);
    case Field::path: return draft.path;
    case Field::state: return text(draft.state);
    case Field::name:
    case Field::label: return text(intent.text);
    case Field::object: return text(Identity::format(draft.object));
    }
    return {};
}

// The params in the row's order; `echo` gets the repeated members joined by ":" (a path as JSON).
Value paramsOf(const Operation& operation, const Draft& draft, std::string_view revision, std::string& echo)
{
    Value params;
    params.type = Type::Object;
    bool first = true;
    for (const Field field : operation.fields) {
        if (field == Field::end)
            break;
        Value value = fieldValue(field, draft, revision);
        if (repeated(field)) {
            if (!std::exchange(first, false))
                echo += ':';
            if (value.type == Type::String)
                echo += value.text;
            else
                echo += Codec::JSON::serialize(value);
        }
        put(params, fieldNames[static_cast<std::size_t>(field)], std::move(value));
    }
    return params;
}

StructureCall recordOf(const Operation& operation, const Draft& draft)
{
    StructureCall call;
    call.requestNumber = draft.intent.requestNumber;
    call.kind = operation.kind;
    call.subject = idOf(operation.kept.subject, draft);
    call.window = draft.intent.window;
    call.second = idOf(operation.kept.second, draft);
    call.index = draft.index;
    call.sourceTab = idOf(operation.kept.sourceTab, draft);
    call.targetPane = draft.intent.target;
    call.targetTab = draft.target.tab;
    call.ratio = draft.intent.ratio;
    return call;
}

// The object id number of a member written as "kind:number", or 0.
std::uint32_t objectNumber(const Value& result, std::string_view name, ObjectKind kind)
{
    const Value* value = findMember(result, name);
    if (!value || value->type != Type::String)
        return 0;
    const std::optional<Identity::ObjectID> id = Identity::parseObjectID(value->text);
    if (!id || id->kind != kind || id->number > std::numeric_limits<std::uint32_t>::max())
        return 0;
    return static_cast<std::uint32_t>(id->number);
}

// What an answer's result holds, read the ways the checks ask.
struct Result {
    const Value& value;

    std::uint32_t window(std::string_view name) const { return objectNumber(value, name, ObjectKind::window); }
    std::uint32_t tab(std::string_view name) const { return objectNumber(value, name, ObjectKind::tab); }
    std::uint32_t pane(std::string_view name) const { return objectNumber(value, name, ObjectKind::pane); }
    std::uint32_t session(std::string_view name) const { return objectNumber(value, name, ObjectKind::session); }

    bool isNumber(std::string_view name) const
    {
        const Value* member = findMember(value, name);
        return member && member->type == Type::Number;
    }

    bool numberEquals(std::string_view name, double expected) const
    {
        const Value* member = findMember(value, name);
        return member && member->type == Type::Number && member->number == expected;
    }

    // The word members joined by ":", a missing or non-text member reading as empty.
    bool repeats(std::initializer_list<std::string_view> names, std::string_view echo) const
    {
        std::string joined;
        bool first = true;
        for (std::string_view name : names) {
            if (!std::exchange(first, false))
                joined += ':';
            const Value* member = findMember(value, name);
            if (member && member->type == Type::String)
                joined += member->text;
        }
        return joined == echo;
    }

    bool repeatsPath(std::string_view echo) const
    {
        const Value* path = findMember(value, "path");
        return path && path->type == Type::Array && Codec::JSON::serialize(*path) == echo;
    }

    // A move names the window and tab it took from and the window it went to.
    bool namesMoveEnds(const StructureCall& call) const
    {
        return window("sourceWindow") == call.window && tab("sourceTab") == call.sourceTab && window("window") == call.second;
    }

    bool namesMoveTarget(const StructureCall& call) const
    {
        return tab("tab") == call.targetTab && pane("target") == call.targetPane
            && repeats({"orientation", "side", "insertTarget"}, call.echo);
    }
};


// A ratio call's answer names the window and tab it worked on, and repeats its own values.
bool ratioRepeated(const StructureCall& call, const Result& result)
{
    if (result.window("window") != call.window || result.tab("tab") != call.sourceTab)
        return false;
    if (call.kind == Kind::adjustRatio)
        return result.numberEquals("step", call.ratio) && result.pane("pane") == call.subject
            && result.repeats({"direction"}, call.echo);
    if (call.kind == Kind::setDividerRatio)
        return result.numberEquals("ratio", call.ratio) && result.repeatsPath(call.echo);
    return true;
}

bool labelRepeated(const StructureCall& call, const Result& result, ObjectKind kind)
{
    return objectNumber(result.value, "object", kind) == call.subject && result.repeats({"label"}, call.echo);
}

// The kinds whose answer names objects the host made: those ids go into the answer, checked or not.
bool madeObjectsMatch(const StructureCall& call, const Result& result, StructureAnswer& answer)
{
    switch (call.kind) {
    case Kind::addWindow:
        answer.window = result.window("window");
        answer.tab = result.tab("tab");
        answer.pane = result.pane("pane");
        answer.session = result.session("session");
        return result.window("sourceWindow") == call.window && result.pane("sourcePane") == call.subject
            && answer.window != 0 && answer.window != call.window && answer.tab != 0 && answer.pane != 0
            && answer.pane != result.pane("sourcePane") && answer.session != 0;
    case Kind::addTab:
        answer.tab = result.tab("tab");
        answer.pane = result.pane("pane");
        answer.session = result.session("session");
        return answer.tab != 0 && answer.pane != 0 && answer.session != 0;
    case Kind::splitPane:
        answer.pane = result.pane("pane");
        answer.session = result.session("session");
        return answer.pane != 0 && answer.session != 0;
    case Kind::extractPaneToTab:
    case Kind::extractPaneToWindow: {
        const bool toTab = call.kind == Kind::extractPaneToTab;
        const std::uint32_t into = result.window("window");
        const std::uint32_t made = result.tab("tab");
        (toTab ? answer.tab : answer.window) = toTab ? made : into;
        return into != 0 && made != 0 && result.window("sourceWindow") == call.window && result.pane("pane") == call.subject
            && result.tab("sourceTab") == call.second && made != call.second && (into == call.window) == toTab;
    }
    case Kind::extractTabToWindow:
        answer.window = result.window("window");
        return answer.window != 0 && result.tab("tab") != 0 && result.window("sourceWindow") == call.window
            && result.tab("tab") == call.subject && answer.window != call.window;
    default: return false;
    }
}

// The kinds whose answer repeats what was asked.
bool repeatsTheCall(const StructureCall& call, const Result& result)
{
    switch (call.kind) {
    case Kind::closeWindow: return result.window("window") == call.subject && result.isNumber("sessionsEnded");
    case Kind::closeTab: return result.tab("tab") == call.subject && result.isNumber("sessionsEnded");
    case Kind::closePane: return result.pane("pane") == call.subject && result.isNumber("sessionsEnded");
    case Kind::activateWindow: return result.window("window") == call.subject;
    case Kind::activateTab: return result.window("window") == call.window && result.tab("tab") == call.subject;
    case Kind::focusPane: return result.window("window") == call.window && result.pane("pane") == call.subject;
    case Kind::moveFocus:
        return result.window("window") == call.window && result.pane("fromPane") == call.subject
            && result.pane("pane") != 0 && result.repeats({"direction"}, call.echo);
    case Kind::movePane:
    case Kind::swapPane:
        return result.pane("pane") == call.subject && result.pane("target") == call.second
            && result.window("window") == call.window
            && (call.kind == Kind::swapPane || result.repeats({"orientation", "side"}, call.echo));
    case Kind::movePaneToTab:
        return result.namesMoveEnds(call) && result.pane("pane") == call.subject && result.namesMoveTarget(call);
    case Kind::moveTabToPane: return result.namesMoveEnds(call) && result.namesMoveTarget(call);
    case Kind::movePaneToNewTab:
        return result.namesMoveEnds(call) && result.pane("pane") == call.subject && result.tab("tab") != 0;
    case Kind::balanceTab:
    case Kind::adjustRatio:
    case Kind::setDividerRatio: return ratioRepeated(call, result);
    case Kind::zoomPane: return result.pane("pane") == call.subject && result.repeats({"state"}, call.echo);
    case Kind::renameWorkspace:
        return objectNumber(result.value, "workspace", ObjectKind::workspace) == call.subject
            && result.repeats({"name"}, call.echo);
    case Kind::renameTab: return result.tab("tab") == call.subject && result.repeats({"name"}, call.echo);
    case Kind::moveTab:
        return result.tab("tab") == call.subject && result.window("window") == call.second
            && result.numberEquals("index", call.index);
    case Kind::labelWindow: return labelRepeated(call, result, ObjectKind::window);
    case Kind::labelPane: return labelRepeated(call, result, ObjectKind::pane);
    case Kind::labelSession: return labelRepeated(call, result, ObjectKind::session);
    case Kind::labelClient:
        return objectNumber(result.value, "client", ObjectKind::client) != 0 && result.repeats({"label"}, call.echo);
    default: return false;
    }
}

// Applies the result checks of the call's kind; fills the ids the kind reports.
bool resultMatches(const StructureCall& call, const Value& value, StructureAnswer& answer)
{
    const Result result {value};
    switch (call.kind) {
    case Kind::addWindow:
    case Kind::addTab:
    case Kind::splitPane:
    case Kind::extractPaneToTab:
    case Kind::extractPaneToWindow:
    case Kind::extractTabToWindow: return madeObjectsMatch(call, result, answer);
    default: return repeatsTheCall(call, result);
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
    const Operation* operation = operationOf(intent.kind);
    if (!operation || intent.requestNumber == 0 || !mayPlaceStructureCall())
        return false;
    const Layout::Workspace* model = workspace();
    Draft draft {.intent = intent,
                 .model = model,
                 .placed = placeOf(model, intent.pane),
                 .target = placeOf(model, intent.target),
                 .paneSessions = holdingCore().paneSessions,
                 .workspace = workspaceID(),
                 .window = intent.window,
                 .tab = intent.tab,
                 .pane = intent.pane};
    const std::uint64_t against = operation->revision == Revision::given ? revision : structureRevision;
    if (!admitted(*operation, draft, against) || (operation->helper && !operation->helper(draft)))
        return false;
    StructureCall call = recordOf(*operation, draft);
    Value params = paramsOf(*operation, draft, std::to_string(against), call.echo);
    const Value request = Protocol::CallTexts::call(callId(intent.kind, intent.requestNumber), operation->method,
                                                    std::move(params));
    return placeStructureCall(std::move(call), Codec::JSON::serialize(request));
}

bool RemoteSessionCore::mayPlaceStructureCall() const
{
    const Protocol::Sync::ClientConnection* connection = activeConnection();
    return channel && live && !stopped && connection && connection->state == Protocol::Sync::ConnectionState::open
        && pendingStructureCalls.size() < StructureCallDetail::pendingStructureLimit;
}

// Sends the request and remembers the call; true while the core is still the one that sent it.
bool RemoteSessionCore::placeStructureCall(StructureCall call, const std::string& request)
{
    if (!syncCore->call(request))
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
