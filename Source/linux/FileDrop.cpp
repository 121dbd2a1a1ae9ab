// Drops on a pane and drags out of it. A program that registered as a drop target (OSC 72) sees the
// drag, answers it, reads the dropped items and finishes the drop, through the session's drop bridge;
// otherwise dropped files' paths go to the program as shell words. A program that enabled dragging out
// fills each drag the user begins in its pane with its offer.

#include <gtk/gtk.h>

#include "linux/App.h"
#include "linux/Application.h"
#include "linux/LinuxPane.h"
#include "linux/OutputLoop.h"
#include "linux/PointerInput.h"
#include "linux/RemotePanes.h"
#include "runtime/DropBridge.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/TerminalSession.h"

#include <algorithm>

namespace Halcyrune::Linux {

namespace {

// Bytes from 0x80 up pass, so that no backslash lands inside a multi-byte UTF-8 character.
bool isShellSafe(unsigned char byte)
{
    return byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
           || byte == '-' || byte == '.' || byte == '/' || byte == '_';
}

// A backslash cannot make a newline or an escape safe on a command line, and the text goes without
// bracketed-paste framing: such a path is not sent at all.
bool holdsControlByte(std::string const& path)
{
    for (char const c : path) {
        // Where char is signed, a UTF-8 byte would be negative and count as below 0x20; the cast
        // prevents that.
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

} // namespace

std::string assembleDroppedPaths(std::vector<std::string> const& paths)
{
    std::string text;
    for (std::string const& path : paths) {
        if (path.empty() || holdsControlByte(path))
            continue;
        for (char const c : path) {
            if (!isShellSafe(static_cast<unsigned char>(c)))
                text.push_back('\\');
            text.push_back(c);
        }
        text.push_back(' ');
    }
    return text;
}

bool onFileDropAccept(GtkDropTarget* target, GdkDrop* drop, void* user)
{
    LinuxPane* const pane = static_cast<LinuxPane*>(user);
    // The opposite test to onProgramDropAccept: while the program takes drops itself, this target
    // refuses and leaves the drag to the other one.
    if (pane && pane->session && pane->session->dropBridge().programTakesDrops())
        return false;
    return gdk_content_formats_match(gtk_drop_target_get_formats(target), gdk_drop_get_formats(drop));
}

bool onFileDrop(GtkDropTarget*, GValue const* value, double, double, void* user)
{
    LinuxPane* const pane = static_cast<LinuxPane*>(user);
    if (!pane || !pane->session || !value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST))
        return false;
    auto* const list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    GSList* const files = list ? gdk_file_list_get_files(list) : nullptr;
    std::vector<std::string> paths;
    for (GSList* item = files; item; item = item->next) {
        // GLib gives null for a file without a local path; such a file is skipped.
        if (char* const path = g_file_get_path(G_FILE(item->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    // Frees the list's links only; the files in it still belong to the GdkFileList.
    g_slist_free(files);
    // A remote pane's host takes the files themselves: a path here means nothing there.
    if (pasteFilesIntoRemotePane(*pane, paths))
        return true;
    std::string const text = assembleDroppedPaths(paths);
    if (text.empty())
        return false;
    Session::PaneInput input;
    // The input only borrows the bytes of text, so text must stay alive and unchanged through the
    // send.
    input.bytes = std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
    pane->session->paneLink().send(input);
    watchPendingInput(*pane);
    return true;
}

// The drag a program sees, held until its drop ends.
struct PaneDropTarget {
    PaneToken* token = nullptr; // one reference held: the widget may outlive the pane
    GdkDrop* drop = nullptr; // one reference held
    // Set once the bridge has taken the drop. From then on motion and leave are ignored, and
    // serviceProgramDrops starts reads and finishes the drop instead of reporting a status.
    bool dropped = false;

    // Makes the target ready for the next drag but keeps its token. Calling it with no drop held
    // is harmless, as g_clear_object accepts null.
    void forget()
    {
        g_clear_object(&drop);
        dropped = false;
    }
};

namespace {

// Translates a set of actions; those other than copy and move, such as link, are dropped.
std::uint32_t programActions(GdkDragAction actions)
{
    return ((actions & GDK_ACTION_COPY) ? Runtime::DropBridge::copyAction : 0u)
           | ((actions & GDK_ACTION_MOVE) ? Runtime::DropBridge::moveAction : 0u);
}

// Expects a single action, not a set: a value that combines copy and move matches neither test and
// gives no action.
GdkDragAction toolkitAction(std::uint32_t action)
{
    if (action == Runtime::DropBridge::copyAction)
        return GDK_ACTION_COPY;
    if (action == Runtime::DropBridge::moveAction)
        return GDK_ACTION_MOVE;
    return GdkDragAction(0);
}

// Joins the MIME types with single spaces in the order the drop lists them, such as "text/plain
// text/uri-list"; without types the result is empty.
std::string offeredTypes(GdkDrop* drop)
{
    gsize count = 0;
    char const* const* types = gdk_content_formats_get_mime_types(gdk_drop_get_formats(drop), &count);
    std::string list;
    for (gsize n = 0; n < count; ++n) {
        if (!list.empty())
            list.push_back(' ');
        list += types[n];
    }
    return list;
}

// Pixels are shifted down by one and held between 0 and INT32_MAX: a pixel of 1 becomes 0, and so
// does anything lower. The cell is passed on as cellAtPoint gives it.
Runtime::DropBridge::Position dropPosition(double x, double y)
{
    CellPosition const cell = cellAtPoint(x, y);
    PixelPosition const pixel = devicePixelAtPoint(x, y);
    auto const clamp = [](std::int64_t value) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, INT32_MAX)); };
    return {cell.column, cell.row, clamp(pixel.x - 1), clamp(pixel.y - 1)};
}

// Null when the pane has gone, which the token shows by a null pane, or when it has no session.
// Callers must test the result before they use the token's pane.
Runtime::DropBridge* bridgeOf(PaneDropTarget* target)
{
    LinuxPane* const pane = target ? target->token->pane : nullptr;
    return pane && pane->session ? &pane->session->dropBridge() : nullptr;
}

gboolean onProgramDropAccept(GtkDropTargetAsync*, GdkDrop*, gpointer user)
{
    Runtime::DropBridge* const bridge = bridgeOf(static_cast<PaneDropTarget*>(user));
    return bridge && bridge->programTakesDrops();
}

// Serves both drag-enter and drag-motion, so the first contact and each later move take the same
// path.
GdkDragAction onProgramDragMotion(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer user)
{
    auto* const target = static_cast<PaneDropTarget*>(user);
    Runtime::DropBridge* const bridge = bridgeOf(target);
    if (!bridge || target->dropped)
        return GdkDragAction(0);
    // A different drop object means a new drag. A reference is kept because serviceProgramDrops
    // reports on the drop after this handler has returned.
    if (target->drop != drop) {
        target->forget();
        target->drop = GDK_DROP(g_object_ref(drop));
    }
    if (!bridge->dragMoved(offeredTypes(drop), programActions(gdk_drop_get_actions(drop)), dropPosition(x, y)))
        return GdkDragAction(0);
    watchPendingInput(*target->token->pane);
    // This is the answer known so far. When the program changes it later, without another motion,
    // serviceProgramDrops passes it on through gdk_drop_status.
    return toolkitAction(bridge->acceptedAction());
}

void onProgramDragLeave(GtkDropTargetAsync*, GdkDrop*, gpointer user)
{
    auto* const target = static_cast<PaneDropTarget*>(user);
    Runtime::DropBridge* const bridge = bridgeOf(target);
    // After a taken drop the object must be kept for the reads and the finish, so a leave then
    // changes nothing.
    if (!bridge || target->dropped)
        return;
    bridge->dragLeft();
    watchPendingInput(*target->token->pane);
    target->forget();
}

gboolean onProgramDrop(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer user)
{
    auto* const target = static_cast<PaneDropTarget*>(user);
    Runtime::DropBridge* const bridge = bridgeOf(target);
    // Only the drop that enter or motion recorded can be finished here.
    if (!bridge || target->drop != drop)
        return FALSE;
    // Without an accepted action, or when the bridge declines, the program's drag is closed as if
    // the pointer had left.
    if (bridge->acceptedAction() == 0 || !bridge->dropped(dropPosition(x, y))) {
        bridge->dragLeft();
        target->forget();
        return FALSE;
    }
    // Returning TRUE makes this side responsible for gdk_drop_finish; serviceProgramDrops calls it
    // once the bridge hands over an ending.
    target->dropped = true;
    watchPendingInput(*target->token->pane);
    return TRUE;
}

// Runs when the controller that owns the state is destroyed. The pane's pointer is cleared only if
// it still names this target, since another may have been attached in the meantime.
void freeTarget(gpointer data)
{
    auto* const target = static_cast<PaneDropTarget*>(data);
    if (LinuxPane* const pane = target->token->pane; pane && pane->programDrop == target)
        pane->programDrop = nullptr;
    target->forget();
    releaseToken(target->token);
    delete target;
}

// One read of a dropped item: the pane (through its token, as it may go first) and the request.
struct ItemRead {
    PaneToken* token = nullptr;
    std::uint64_t requestId = 0;
    GOutputStream* sink = nullptr;
};

// Both outcomes of a read end here, and this is where the read and its token reference are
// released. If the pane has gone, the result is dropped without telling anyone.
void finishItemRead(ItemRead* read, bool succeeded)
{
    LinuxPane* const pane = read->token->pane;
    if (pane && pane->session) {
        Runtime::DropBridge& bridge = pane->session->dropBridge();
        if (succeeded) {
            auto* const memory = G_MEMORY_OUTPUT_STREAM(read->sink);
            auto const* const data = static_cast<std::uint8_t const*>(g_memory_output_stream_get_data(memory));
            // The span points into the stream's own buffer, so it must be handed over before the
            // sink is released below.
            bridge.readData(read->requestId, std::span(data, g_memory_output_stream_get_data_size(memory)));
            bridge.readEnded(read->requestId);
        } else {
            bridge.readFailed(read->requestId);
        }
        watchPendingInput(*pane);
    }
    g_clear_object(&read->sink);
    releaseToken(read->token);
    delete read;
}

void onItemSpliced(GObject* source, GAsyncResult* result, gpointer user)
{
    auto* const read = static_cast<ItemRead*>(user);
    // The splice returns the number of bytes, or -1 on failure, so an empty item of 0 bytes still
    // counts as read.
    bool const succeeded = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, nullptr) >= 0;
    finishItemRead(read, succeeded);
}

void onItemOpened(GObject* source, GAsyncResult* result, gpointer user)
{
    auto* const read = static_cast<ItemRead*>(user);
    GInputStream* const input = gdk_drop_read_finish(GDK_DROP(source), result, nullptr, nullptr);
    if (!input) {
        finishItemRead(read, false);
        return;
    }
    read->sink = g_memory_output_stream_new_resizable();
    g_output_stream_splice_async(read->sink, input,
        GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr, onItemSpliced, read);
    // The splice holds its own reference to the input while it runs, so ours can go at once.
    g_object_unref(input);
}

void startItemRead(LinuxPane& pane, GdkDrop* drop, Runtime::DropBridge::Read const& item)
{
    auto* const read = new ItemRead {pane.token, item.requestId, nullptr};
    // The read finishes later, perhaps after the pane has closed; the reference keeps the token
    // valid until finishItemRead.
    retainToken(*pane.token);
    char const* types[] = {item.mimeType.c_str(), nullptr};
    gdk_drop_read_async(drop, types, G_PRIORITY_DEFAULT, nullptr, onItemOpened, read);
}

// A drag out of the pane, for its program to fill.
struct PaneDragSource {
    PaneToken* token = nullptr; // one reference held: the widget may outlive the pane
    bool asked = false;         // the program was asked during this press; a refusal is not asked again
    bool cancelled = false;
    double x = 0;
    double y = 0;
};

// A program answers a drag at once; the pointer waits no longer than this for its offer.
constexpr gint64 offerWaitMicroseconds = 500000;
// With 2 ms between looks, the 500 ms limit allows about 250 of them.
constexpr gulong offerPollMicroseconds = 2000;

// Blocks the caller, because GTK wants the content as the return value of "prepare". Commands are
// taken in each round before the progress is read. Running out of time returns waiting, which the
// caller treats like a refusal.
Runtime::DropBridge::OfferProgress awaitOffer(Runtime::DropBridge& bridge)
{
    gint64 const deadline = g_get_monotonic_time() + offerWaitMicroseconds;
    for (;;) {
        bridge.takeCommands();
        Runtime::DropBridge::OfferProgress const progress = bridge.offerProgress();
        if (progress != Runtime::DropBridge::OfferProgress::waiting || g_get_monotonic_time() >= deadline)
            return progress;
        g_usleep(offerPollMicroseconds);
    }
}

constexpr std::string_view plainText = "text/plain";
constexpr std::string_view utf8Text = "text/plain;charset=utf-8";

// g_bytes_new copies the bytes and the provider keeps its own reference to them, so the offer may
// change afterwards. The caller owns the provider.
GdkContentProvider* providerFor(std::string_view mimeType, std::string const& bytes)
{
    GBytes* const held = g_bytes_new(bytes.data(), bytes.size());
    GdkContentProvider* const provider = gdk_content_provider_new_for_bytes(std::string(mimeType).c_str(), held);
    g_bytes_unref(held);
    return provider;
}

GdkContentProvider* contentOf(Runtime::DropBridge::Offer const& offer)
{
    // Used to add the UTF-8 variant only when the program did not offer one itself, so that its
    // own version is not doubled.
    auto const offers = [&](std::string_view type) {
        return std::any_of(offer.items.begin(), offer.items.end(),
                           [&](Runtime::DropBridge::Offer::Item const& item) { return item.mimeType == type; });
    };
    std::vector<GdkContentProvider*> providers;
    for (Runtime::DropBridge::Offer::Item const& item : offer.items) {
        providers.push_back(providerFor(item.mimeType, item.bytes));
        // The toolkit reads bare text/plain as ASCII and its text fields then take nothing; a pane's
        // text is UTF-8.
        if (item.mimeType == plainText && !offers(utf8Text)
            && g_utf8_validate(item.bytes.data(), gssize(item.bytes.size()), nullptr))
            providers.push_back(providerFor(utf8Text, item.bytes));
    }
    // The union takes over the reference to each provider, so none is released here.
    return gdk_content_provider_new_union(providers.data(), providers.size());
}

// Unlike toolkitAction this translates a set, so copy and move can both be allowed.
GdkDragAction toolkitActions(std::uint32_t actions)
{
    return GdkDragAction(((actions & Runtime::DropBridge::copyAction) ? GDK_ACTION_COPY : 0)
                         | ((actions & Runtime::DropBridge::moveAction) ? GDK_ACTION_MOVE : 0));
}

// Each new press lets the program be asked once more and clears the cancellation left by an
// earlier drag.
void onDragPressed(GtkGesture*, GdkEventSequence*, gpointer user)
{
    auto* const source = static_cast<PaneDragSource*>(user);
    source->asked = false;
    source->cancelled = false;
}

GdkContentProvider* onDragPrepare(GtkDragSource* drag, double x, double y, gpointer user)
{
    auto* const source = static_cast<PaneDragSource*>(user);
    LinuxPane* const pane = source->token->pane;
    // Asked again on every motion past the threshold while no drag began.
    if (!pane || !pane->session || source->asked)
        return nullptr;
    // Set before the wait, so that a refusal or a timeout is not followed by another wait on the
    // next motion.
    source->asked = true;
    Runtime::DropBridge& bridge = pane->session->dropBridge();
    if (!bridge.requestOffer(dropPosition(x, y)))
        return nullptr;
    watchPendingInput(*pane);
    // A refusal, a timeout and an offer without items all end alike: the bridge is told that the
    // drag ended with no action, and returning null keeps GTK from starting one.
    if (awaitOffer(bridge) != Runtime::DropBridge::OfferProgress::ready || bridge.offer().items.empty()) {
        bridge.dragEnded(0);
        watchPendingInput(*pane);
        return nullptr;
    }
    // Kept for onDragBegin, which is given no position of its own but has to send a release at
    // one.
    source->x = x;
    source->y = y;
    gtk_drag_source_set_actions(drag, toolkitActions(bridge.offer().actions));
    return contentOf(bridge.offer());
}

void onDragBegin(GtkDragSource*, GdkDrag*, gpointer user)
{
    // The drag takes the pointer: the button's release never reaches the pane, so it ends here.
    auto* const source = static_cast<PaneDragSource*>(user);
    app().heldButton = Input::PointerButton::other;
    if (LinuxPane* const pane = source->token->pane)
        forwardPointerFact(*pane, Input::PointerFact::Kind::release, Input::PointerButton::left, source->x, source->y,
                           0, 1);
}

gboolean onDragCancel(GtkDragSource*, GdkDrag*, GdkDragCancelReason, gpointer user)
{
    // Remembered for onDragEnd; FALSE leaves the cancelled drag to GTK's own handling.
    static_cast<PaneDragSource*>(user)->cancelled = true;
    return FALSE;
}

void onDragEnd(GtkDragSource*, GdkDrag* drag, gboolean, gpointer user)
{
    auto* const source = static_cast<PaneDragSource*>(user);
    LinuxPane* const pane = source->token->pane;
    if (!pane || !pane->session)
        return;
    // The drag may still carry the action last selected before it was cancelled, so a cancelled
    // one is reported as 0 instead.
    GdkDragAction const taken = source->cancelled ? GdkDragAction(0) : gdk_drag_get_selected_action(drag);
    pane->session->dropBridge().dragEnded(programActions(taken));
    watchPendingInput(*pane);
}

void freeSource(gpointer data)
{
    auto* const source = static_cast<PaneDragSource*>(data);
    releaseToken(source->token);
    delete source;
}

} // namespace

void attachProgramDropTarget(LinuxPane& pane)
{
    auto* const state = new PaneDropTarget {pane.token};
    retainToken(*pane.token);
    pane.programDrop = state;
    GtkDropTargetAsync* const target = gtk_drop_target_async_new(nullptr, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    // The controller now owns the state and frees it through freeTarget, and the widget owns the
    // controller. The token reference taken above is given back there.
    g_object_set_data_full(G_OBJECT(target), "halcyrune-program-drop", state, freeTarget);
    g_signal_connect(target, "accept", G_CALLBACK(onProgramDropAccept), state);
    g_signal_connect(target, "drag-enter", G_CALLBACK(onProgramDragMotion), state);
    g_signal_connect(target, "drag-motion", G_CALLBACK(onProgramDragMotion), state);
    g_signal_connect(target, "drag-leave", G_CALLBACK(onProgramDragLeave), state);
    g_signal_connect(target, "drop", G_CALLBACK(onProgramDrop), state);
    gtk_widget_add_controller(pane.picture, GTK_EVENT_CONTROLLER(target));
}

void attachProgramDragSource(LinuxPane& pane, GtkGesture* click)
{
    auto* const state = new PaneDragSource {pane.token};
    retainToken(*pane.token);
    GtkDragSource* const source = gtk_drag_source_new();
    g_object_set_data_full(G_OBJECT(source), "halcyrune-program-drag", state, freeSource);
    g_signal_connect(source, "begin", G_CALLBACK(onDragPressed), state);
    g_signal_connect(source, "prepare", G_CALLBACK(onDragPrepare), state);
    g_signal_connect(source, "drag-begin", G_CALLBACK(onDragBegin), state);
    g_signal_connect(source, "drag-cancel", G_CALLBACK(onDragCancel), state);
    g_signal_connect(source, "drag-end", G_CALLBACK(onDragEnd), state);
    gtk_widget_add_controller(pane.picture, GTK_EVENT_CONTROLLER(source));
    // Gestures in one group share the state of a press, so the click and the drag source can both
    // follow it.
    gtk_gesture_group(click, GTK_GESTURE(source));
}

void serviceProgramDrops(LinuxPane& pane)
{
    if (!pane.session)
        return;
    // Taken even without a drag under way, so that the queue never fills.
    Runtime::DropBridge& bridge = pane.session->dropBridge();
    // Commands are taken before the reads and the ending are collected, so that what they add is
    // served in this same call.
    bridge.takeCommands();
    PaneDropTarget* const target = pane.programDrop;
    // Reads and ending are collected before the target is checked, so that leftovers are discarded
    // and cannot be applied to a later drag.
    std::vector<Runtime::DropBridge::Read> const reads = bridge.takeReads();
    std::optional<std::uint32_t> const ending = bridge.takeEnding();
    if (!target || !target->drop)
        return;
    if (!target->dropped) {
        GdkDragAction const action = toolkitAction(bridge.acceptedAction());
        // Repeats the current answer on every call while the drag hovers; an action of 0 tells the
        // source that the drop would be refused.
        gdk_drop_status(target->drop, action, action);
        return;
    }
    // Reads start before the finish below, because a finished drop can no longer be read.
    for (Runtime::DropBridge::Read const& read : reads)
        startItemRead(pane, target->drop, read);
    if (ending) {
        gdk_drop_finish(target->drop, toolkitAction(*ending));
        // Releases the drop and clears the dropped flag, so that the next drag is followed again.
        target->forget();
    }
}

} // namespace Halcyrune::Linux
