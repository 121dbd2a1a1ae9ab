/*
 * Brings clipboard data into panes, both when a program asks to read the clipboard and when the
 * user pastes. A program's read is one heap-allocated `PendingClipboardRead` handed along
 * main-loop callbacks: an optional question, the text, the further types one by one, then
 * `answer`, which frees it. A paste is first offered as a notification, then goes as copied files
 * to a remote pane or as wrapped text, sent at once or fed by a timer. Both hold a `PaneToken`
 * reference and look the pane up again before using it, since it may close while they wait.
 */
#include "linux/ClipboardReads.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/App.h"
#include "linux/KeyInput.h"
#include "linux/LinuxClipboardClient.h"
#include "linux/OutputLoop.h"
#include "linux/PointerInput.h"
#include "linux/RemotePanes.h"
#include "linux/Window.h"
#include "osc/Clipboard.h"
#include "runtime/LocalPaneLink.h"
#include "runtime/Paste.h"
#include "runtime/RemotePaneLink.h"
#include "runtime/TerminalSession.h"
#include "selection/Session.h"
#include "vt/Terminal.h"

namespace Halcyrune::Linux {

namespace {

// One read in flight, from the request to its answer.
struct PendingClipboardRead {
    // Not owned, and gone with its pane, so `askingPane` is checked before it is used. Null for a
    // remote read, which has `remoteDone` instead.
    LinuxClipboardClient* client = nullptr;
    ClipboardBuffer buffer = ClipboardBuffer::clipboard;
    std::string tag;
    ClipboardReadConfirmation confirmation = ClipboardReadConfirmation::readWithoutAsking;
    PaneToken* paneToken = nullptr;
    std::string text;
    // Tells an empty text from none: it stays false when the clipboard gave no text or one over
    // the limit.
    bool hasText = false;
    std::vector<Clipboard::RecordedItem> capturedItems;
    std::vector<std::string> mimeTypes;
    // Index of the next type to ask for. It is advanced as a type is requested, so the type being
    // read is at `nextType - 1`.
    std::size_t nextType = 0;
    // Bytes of the text and of the items kept so far; an item that is dropped adds nothing.
    std::size_t totalBytes = 0;
    // A reference of the read's own, taken once the text has arrived, for the requests that
    // follow.
    GdkClipboard* clipboard = nullptr;
    GInputStream* stream = nullptr;
    std::string itemBytes;
    // GIO writes into this array while an asynchronous read is under way, so the record must
    // neither move nor be freed until that read's callback has run.
    std::array<char, clipboardReadChunk> chunk {};
    // A read for a remote pane's host: what was read goes here rather than to a pane's terminal.
    std::function<void(std::optional<ClipboardContents>)> remoteDone;

    PendingClipboardRead() = default;
    PendingClipboardRead(PendingClipboardRead const&) = delete;
    PendingClipboardRead& operator=(PendingClipboardRead const&) = delete;
    ~PendingClipboardRead()
    {
        if (stream)
            g_object_unref(stream);
        if (clipboard)
            g_object_unref(clipboard);
        releaseToken(paneToken);
    }
};

constexpr char const* pendingReadKey = "halcyrune-pending-read";

// The pane that asked, while it lives: its client may be touched only then.
LinuxPane* askingPane(PendingClipboardRead const& read)
{
    return read.paneToken ? read.paneToken->pane : nullptr;
}

// Gives the pane's terminal the decision (dropped when the pane is gone) and frees the read.
void answer(PendingClipboardRead* read, OSC::ClipboardReadDecision decision)
{
    // Ownership is taken first, so each way out frees the read and releases its token. Callers
    // must not touch `read` after this call.
    std::unique_ptr<PendingClipboardRead> const owned(read);
    LinuxPane* const pane = askingPane(*read);
    // A remote read is answered through its callback even when it is refused or the pane is gone;
    // it then gets an empty optional, where an allowed read of an empty clipboard gets contents
    // without text or items.
    if (read->remoteDone) {
        std::optional<ClipboardContents> contents;
        if (pane && decision == OSC::ClipboardReadDecision::allowed) {
            contents.emplace();
            if (read->hasText)
                contents->text = std::move(read->text);
            contents->items = std::move(read->capturedItems);
        }
        read->remoteDone(std::move(contents));
        return;
    }
    if (pane && pane->session)
        pane->session->resolveClipboardRead(read->tag, decision);
}

GdkClipboard* windowClipboard(ClipboardBuffer buffer)
{
    // The clipboards are reached through the window's display, so without a window there is none.
    // Any buffer but `primary` gives the ordinary clipboard, which is why `proceed` sorts out the
    // internal buffers beforehand.
    GtkWidget* const window = app().window;
    if (!window)
        return nullptr;
    return buffer == ClipboardBuffer::primary ? gtk_widget_get_primary_clipboard(window)
                                              : gtk_widget_get_clipboard(window);
}

// Declared ahead because the capture is a loop made of callbacks: this starts a request, and the
// callbacks above its definition come back to it for the next type.
void captureNextClipboardItem(PendingClipboardRead* read);

void approveInternalBufferRead(PendingClipboardRead* read)
{
    if (!askingPane(*read)) {
        answer(read, OSC::ClipboardReadDecision::refused);
        return;
    }
    // The text comes from the client's own buffer, so no GTK request is needed and the answer
    // follows in the same call.
    std::string const text = read->client->internalBuffer(read->buffer);
    read->client->provideClipboardReadBytes(read->buffer, text);
    answer(read, OSC::ClipboardReadDecision::allowed);
}

void finishCapture(PendingClipboardRead* read)
{
    // A closed pane's client is gone with it: its result is dropped untouched.
    if (!askingPane(*read)) {
        answer(read, OSC::ClipboardReadDecision::refused);
        return;
    }
    // The contents stay in the record here, and `answer` moves them into the callback's argument.
    if (read->remoteDone) {
        answer(read, OSC::ClipboardReadDecision::allowed);
        return;
    }
    read->client->provideClipboardReadBytes(read->buffer, read->text);
    // The items only point into `read->text` and `read->capturedItems`. They are handed over
    // before `answer`, which frees the memory they point to.
    std::vector<ClipboardItem> items;
    if (read->hasText)
        items.push_back({"text/plain", read->text.data(), static_cast<std::int32_t>(read->text.size())});
    for (Clipboard::RecordedItem const& item : read->capturedItems)
        items.push_back({item.type, item.bytes.data(), static_cast<std::int32_t>(item.bytes.size())});
    read->client->provideClipboardReadItems(read->buffer, items);
    answer(read, OSC::ClipboardReadDecision::allowed);
}

void closeItemStream(PendingClipboardRead* read)
{
    if (!read->stream)
        return;
    // The stream is closed here even when the item was abandoned halfway. The pointer is cleared
    // afterwards, or the destructor would drop the same reference again.
    g_input_stream_close(read->stream, nullptr, nullptr);
    g_object_unref(read->stream);
    read->stream = nullptr;
}

void onClipboardItemChunk(GObject* source, GAsyncResult* result, void* data)
{
    auto* const read = static_cast<PendingClipboardRead*>(data);
    // A positive count is a chunk, 0 the end of the stream and -1 a failure. Only the end of the
    // stream records the item; a chunk that would pass the limit takes the same way out as a
    // failure.
    gssize const count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    // The limit covers the text, the finished items and this one together. With a limit of 100, 60
    // bytes kept and 30 gathered, a chunk of 10 is still taken and one of 11 drops the item; since
    // the total stays at 60, a smaller type may yet fit.
    if (count > 0 && read->itemBytes.size() + static_cast<std::size_t>(count) + read->totalBytes <= clipboardReadByteLimit
        && askingPane(*read)) {
        read->itemBytes.append(read->chunk.data(), static_cast<std::size_t>(count));
        g_input_stream_read_async(read->stream, read->chunk.data(), read->chunk.size(), G_PRIORITY_DEFAULT, nullptr,
                                  onClipboardItemChunk, read);
        return;
    }
    if (count == 0) {
        read->totalBytes += read->itemBytes.size();
        // `nextType` already points past this item's type, hence the step back.
        read->capturedItems.push_back({read->mimeTypes[read->nextType - 1], std::move(read->itemBytes)});
    }
    // Over the limit or failed: the item is left out whole.
    read->itemBytes.clear();
    closeItemStream(read);
    captureNextClipboardItem(read);
}

void onClipboardItemOpened(GObject* source, GAsyncResult* result, void* data)
{
    auto* const read = static_cast<PendingClipboardRead*>(data);
    GInputStream* const stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
    // A type that cannot be opened is skipped, and the capture goes on with the next one.
    if (!stream) {
        captureNextClipboardItem(read);
        return;
    }
    read->stream = stream;
    g_input_stream_read_async(stream, read->chunk.data(), read->chunk.size(), G_PRIORITY_DEFAULT, nullptr,
                              onClipboardItemChunk, read);
}

void captureNextClipboardItem(PendingClipboardRead* read)
{
    // A pane closed meanwhile ends the capture: nobody takes its result.
    bool const more = read->nextType < read->mimeTypes.size() && read->totalBytes < clipboardReadByteLimit;
    // The one way out of the loop: no types left, the byte limit reached, or the pane gone.
    if (!more || !askingPane(*read)) {
        finishCapture(read);
        return;
    }
    read->itemBytes.clear();
    // GDK takes a null-terminated list of types in order of preference. Asking for one at a time
    // makes sure the bytes are recorded under the type they came in. The list is not changed once
    // the capture has begun, so the pointer into it holds.
    char const* types[] = {read->mimeTypes[read->nextType++].c_str(), nullptr};
    gdk_clipboard_read_async(read->clipboard, types, G_PRIORITY_DEFAULT, nullptr, onClipboardItemOpened, read);
}

void listFurtherTypes(PendingClipboardRead& read)
{
    // Gathers what to read besides the text. Names without a slash, such as the X11 target
    // `UTF8_STRING`, are not MIME types, and plain text has already been read.
    gsize count = 0;
    char const* const* const types
        = gdk_content_formats_get_mime_types(gdk_clipboard_get_formats(read.clipboard), &count);
    for (gsize i = 0; i < count && read.mimeTypes.size() < clipboardReadTypeLimit; ++i) {
        std::string_view const type = types[i];
        if (type.empty() || type.find('/') == std::string_view::npos || isTextPlain(type))
            continue;
        read.mimeTypes.emplace_back(type);
    }
}

void onClipboardReadForOSC52(GObject* source, GAsyncResult* result, void* data)
{
    auto* const read = static_cast<PendingClipboardRead*>(data);
    GdkClipboard* const clipboard = GDK_CLIPBOARD(source);
    // Null when the clipboard has no text or the read failed. That does not end the read, since an
    // image, say, may still be captured among the further types.
    if (char* const text = gdk_clipboard_read_text_finish(clipboard, result, nullptr)) {
        if (std::strlen(text) <= clipboardReadByteLimit) {
            read->text = text;
            read->hasText = true;
        }
        g_free(text);
    }
    read->totalBytes = read->text.size();
    read->clipboard = GDK_CLIPBOARD(g_object_ref(clipboard));
    listFurtherTypes(*read);
    captureNextClipboardItem(read);
}

void proceed(PendingClipboardRead* read)
{
    // This test must come before the next one: a remote read has no client, and
    // `approveInternalBufferRead` uses it.
    if (static_cast<int>(read->buffer) >= 2 && read->remoteDone) {
        answer(read, OSC::ClipboardReadDecision::refused); // the host reads the display's selections only
        return;
    }
    if (static_cast<int>(read->buffer) >= 2) {
        approveInternalBufferRead(read);
        return;
    }
    GdkClipboard* const clipboard = windowClipboard(read->buffer);
    if (!clipboard) {
        answer(read, OSC::ClipboardReadDecision::refused);
        return;
    }
    gdk_clipboard_read_text_async(clipboard, nullptr, onClipboardReadForOSC52, read);
}

// The dialog goes without an answer (its window closed under it): the read is refused.
void refuseUnanswered(void* data)
{
    answer(static_cast<PendingClipboardRead*>(data), OSC::ClipboardReadDecision::refused);
}

enum ApprovalResponse : int {
    deny = 0,
    allow = 1,
};

// Keys typed while a question is up that are not the question's own: they reach the window, in the order
// typed, once the last question is gone, as if typed then.
struct KeyHeldDuringQuestion {
    unsigned keyval = 0;
    unsigned keycode = 0;
    unsigned state = 0;
};

// Shared by all questions, as is the count below: with two open, the keys wait until both are
// gone.
std::vector<KeyHeldDuringQuestion> keysHeldDuringQuestions;
int openQuestions = 0;

// The keys a question answers to: its buttons are chosen and moved between with these. Bare modifiers
// too, which type nothing.
bool isQuestionKey(unsigned keyval, unsigned state)
{
    if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK))
        return false;
    // Space is not among these keys, so it is held for the program and does not press the focused
    // button.
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_Escape:
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Down:
        return true;
    default:
        return (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R)
               || (keyval >= GDK_KEY_ISO_Lock && keyval <= GDK_KEY_ISO_Level5_Lock);
    }
}

int onKeyTypedDuringQuestion(GtkEventControllerKey*, unsigned keyval, unsigned keycode, unsigned state, void*)
{
    // FALSE lets the dialog handle the key; TRUE stops it here, so no button or shortcut of the
    // dialog sees it.
    if (isQuestionKey(keyval, state))
        return FALSE;
    keysHeldDuringQuestions.push_back({keyval, keycode, state});
    return TRUE;
}

void replayKeysHeldDuringQuestions(void*)
{
    // Another question may still be open, or may have opened before this idle call ran. The keys
    // then stay in the list, and the call made after that one closes finds them.
    if (openQuestions > 0)
        return;
    // The list is emptied before the keys are replayed, so a key held from now on is not mixed
    // into this round. Without a window the keys taken out are dropped.
    std::vector<KeyHeldDuringQuestion> const keys = std::exchange(keysHeldDuringQuestions, {});
    if (!app().window)
        return;
    for (KeyHeldDuringQuestion const& key : keys) {
        // Press and release are replayed as a pair, because the dialog's controller records
        // presses only.
        onKeyPressed(nullptr, key.keyval, key.keycode, key.state, nullptr);
        onKeyReleased(nullptr, key.keyval, key.keycode, key.state, nullptr);
    }
}

void onQuestionGone(void*, GObject*)
{
    --openQuestions;
    // The weak reference is notified in the middle of the dialog's destruction, so the replay
    // waits for the main loop.
    g_idle_add_once(replayKeysHeldDuringQuestions, nullptr);
}

void onClipboardReadChosen(GtkDialog* dialog, int response, void*)
{
    // Stealing takes the read off the dialog without running `refuseUnanswered`; otherwise
    // destroying the dialog would answer and free it before the choice is acted on. A second
    // response finds null and does nothing.
    auto* const read = static_cast<PendingClipboardRead*>(g_object_steal_data(G_OBJECT(dialog), pendingReadKey));
    gtk_window_destroy(GTK_WINDOW(dialog));
    if (!read)
        return;
    // Only an explicit Allow goes on. Closing the dialog gives a response of its own, which counts
    // as a refusal.
    if (response == ApprovalResponse::allow && app().window)
        proceed(read);
    else
        answer(read, OSC::ClipboardReadDecision::refused);
}

// A modal question over the window; Return, Escape and closing it all deny.
void askForApproval(PendingClipboardRead* read)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* const dialog = gtk_message_dialog_new(GTK_WINDOW(app().window),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
        "%s", "Allow Clipboard Access?");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             "A program in the terminal wants to read the clipboard.");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Deny", ApprovalResponse::deny);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Allow", ApprovalResponse::allow);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), ApprovalResponse::deny);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set_data_full(G_OBJECT(dialog), pendingReadKey, read, refuseUnanswered);
    // From here the dialog owns the read: the handler steals it, or `refuseUnanswered` gets it
    // when the dialog is freed with its parent.
    g_signal_connect(dialog, "response", G_CALLBACK(onClipboardReadChosen), nullptr);
    // What is typed meanwhile and is not for the question waits for the program.
    GtkEventController* const keys = gtk_event_controller_key_new();
    // In the capture phase the controller sees a key before the dialog's buttons do.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyTypedDuringQuestion), nullptr);
    gtk_widget_add_controller(dialog, keys);
    // Paired with the weak reference below: each question counted here is taken off once by
    // `onQuestionGone`. A missed decrement would keep the held keys from ever being replayed.
    ++openQuestions;
    g_object_weak_ref(G_OBJECT(dialog), onQuestionGone, nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

void beginClipboardRead(PendingClipboardRead* read)
{
    // The window may have closed between the request and this main-loop call; for a request from
    // another thread this is the first look at it.
    if (!app().window) {
        answer(read, OSC::ClipboardReadDecision::refused);
        return;
    }
    if (read->confirmation == ClipboardReadConfirmation::readWithoutAsking)
        proceed(read);
    else
        askForApproval(read);
}

gboolean onClipboardReadDue(void* data)
{
    beginClipboardRead(static_cast<PendingClipboardRead*>(data));
    return G_SOURCE_REMOVE;
}

// The paste's text read, holding the pane that asked.
struct PendingPaste {
    PaneToken* paneToken = nullptr;
    ClipboardBuffer buffer = ClipboardBuffer::clipboard;
};

void checkPendingOutput(LinuxPane* pane)
{
    if (pane)
        watchPendingInput(*pane);
}

// A paste goes to the program's input queue whole when it fits. A larger one, or one the queue has no
// room for just now, is fed to it in pieces from the main loop as the program reads, so that a paste of
// any size arrives whole and in order while the window goes on painting.
constexpr std::size_t pastePieceBytes = 1 << 20;
// 8 MiB. If the queue takes each piece, a paste of 20 MiB needs three ticks: 8, 8 and 4 MiB.
constexpr std::size_t pasteBytesPerTick = 8 * pastePieceBytes;
constexpr guint pasteFeedIntervalMilliseconds = 10;

bool sendPastePiece(Runtime::TerminalSession& session, std::string_view pasted, std::string_view piece)
{
    // `pasted` is the text as pasted and `piece` the bytes for the program, which may be wrapped.
    // The input only views both, so they must outlive the call. False means the piece was not
    // taken and may be offered again.
    Session::PaneInput input;
    input.kind = Session::PaneInput::Kind::paste;
    input.pastedText = pasted;
    input.bytes = std::span(reinterpret_cast<std::uint8_t const*>(piece.data()), piece.size());
    return session.paneLink().send(input);
}

struct PasteFeed {
    PaneToken* paneToken = nullptr;
    std::string bytes;
    std::size_t sent = 0;

    ~PasteFeed() { releaseToken(paneToken); }
};

gboolean feedPaste(void* data)
{
    auto* const feed = static_cast<PasteFeed*>(data);
    LinuxPane* const pane = feed->paneToken->pane;
    // A closed pane's program reads nothing more.
    if (!pane || !pane->session)
        return G_SOURCE_REMOVE;
    std::size_t const tickEnd = std::min(feed->bytes.size(), feed->sent + pasteBytesPerTick);
    while (feed->sent < tickEnd) {
        std::size_t const length = std::min(pastePieceBytes, feed->bytes.size() - feed->sent);
        std::string_view const piece(feed->bytes.data() + feed->sent, length);
        // `sent` moves only past pieces that were taken, so the next tick offers the refused one
        // again and the order holds.
        if (!sendPastePiece(*pane->session, piece, piece))
            break;
        feed->sent += length;
    }
    checkPendingOutput(pane);
    // Stopping the timer runs its destroy function, which deletes the feed and so releases the
    // token.
    return feed->sent < feed->bytes.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void startPasteFeed(LinuxPane& pane, std::string bytes)
{
    auto* const feed = new PasteFeed {pane.token, std::move(bytes)};
    // This reference belongs to the feed and is released in its destructor, so the token outlasts
    // the pane if that closes halfway through the paste.
    retainToken(*pane.token);
    g_timeout_add_full(G_PRIORITY_DEFAULT, pasteFeedIntervalMilliseconds, feedPaste, feed,
        [](void* data) { delete static_cast<PasteFeed*>(data); });
}

void onClipboardPasted(GObject* source, GAsyncResult* result, void* data)
{
    std::unique_ptr<PendingPaste, void (*)(PendingPaste*)> const paste(static_cast<PendingPaste*>(data),
        [](PendingPaste* p) {
            releaseToken(p->paneToken);
            delete p;
        });
    char* const read = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
    std::string const text = read ? read : "";
    g_free(read);
    // The pane that was active when the paste was asked for, even if the focus has moved since.
    LinuxPane* const pane = paste->paneToken->pane;
    if (text.empty() || !pane || !pane->session)
        return;
    Runtime::TerminalSession& session = *pane->session;
    // Offered again now that the text has been read; when the notification is taken, the text
    // itself is not sent.
    if (session.sendPasteNotification("text/plain", paste->buffer)) {
        checkPendingOutput(pane);
        return;
    }
    Input::BracketedPaste bracketed = Input::BracketedPaste::off;
    Input::PasteOptions options;
    {
        // The terminal's modes are copied out inside this block, so wrapping and sending happen
        // after the read scope has ended.
        Runtime::TerminalSession::ModelReadScope scope(session);
        Terminal* const terminal = session.paneLink().view().terminal;
        if (!terminal)
            return;
        bracketed = terminal->bracketedPaste ? Input::BracketedPaste::on : Input::BracketedPaste::off;
        options.literalNext = terminal->readlineQuoting;
        options.keepLineEnds = terminal->readlineNewlinePaste;
    }
    std::string wrapped = Input::wrapPaste(text, bracketed, options);
    if (wrapped.empty())
        return;
    // The wrapped size counts: 1,048,576 bytes are still tried at once, one byte more goes
    // straight to the feed. A refused send falls through to the feed too.
    if (wrapped.size() <= pastePieceBytes && sendPastePiece(session, text, wrapped)) {
        checkPendingOutput(pane);
        return;
    }
    startPasteFeed(*pane, std::move(wrapped));
}

std::string offeredTypes(GdkClipboard* clipboard)
{
    GdkContentFormats* const formats = gdk_clipboard_get_formats(clipboard);
    gsize count = 0;
    char const* const* const types = gdk_content_formats_get_mime_types(formats, &count);
    std::string text;
    bool plain = false;
    for (gsize i = 0; i < count; ++i) {
        if (!text.empty())
            text += ' ';
        text += types[i];
        // Only the exact name counts. A clipboard that offers `text/plain;charset=utf-8` and a
        // string therefore gets a bare `text/plain` added at the end.
        plain = plain || std::strcmp(types[i], "text/plain") == 0;
    }
    if (gdk_content_formats_contain_gtype(formats, G_TYPE_STRING) && !plain)
        text += text.empty() ? "text/plain" : " text/plain";
    return text;
}

} // namespace

// True means the read is queued and its decision comes later from the main loop; false means
// nothing was queued.
bool requestClipboardReadFromGTK(LinuxClipboardClient* client, void* context, ClipboardBuffer buffer,
                                 std::string_view tag, ClipboardReadConfirmation confirmation)
{
    if (!context)
        return false;
    // `g_main_context_invoke_full` may call its function at once on the thread that owns the main
    // context, so a request from the GTK thread needs an idle source to be put off. The window is
    // looked at here only on that thread.
    bool const onGTKThread = g_thread_self() == client->gtkThread;
    if (onGTKThread && !app().window)
        return false;
    auto* const read = new PendingClipboardRead;
    read->client = client;
    read->buffer = buffer;
    read->confirmation = confirmation;
    // The pane lives while its ingest thread asks, and the reference keeps its token beyond.
    PaneToken* const token = static_cast<LinuxPane*>(context)->token;
    // Taken on the caller's thread but released on the GTK thread, so the token's count must allow
    // both.
    retainToken(*token);
    read->paneToken = token;
    read->tag = std::string(tag.substr(0, clipboardReadTagLimit));
    // Even on the GTK thread the read starts from the main loop: the terminal asks in the middle of
    // parsing, and an answer given at once would re-enter it under its own lock.
    if (onGTKThread)
        g_idle_add_full(G_PRIORITY_DEFAULT, onClipboardReadDue, read, nullptr);
    else
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, onClipboardReadDue, read, nullptr);
    return true;
}

void readClipboardForRemote(LinuxPane& pane, ClipboardBuffer buffer, ClipboardReadConfirmation confirmation,
                            std::function<void(std::optional<ClipboardContents>)> done)
{
    // No client or tag is set: `done` alone receives the result, later from the main loop and not
    // within this call. It gets an empty optional if the read is refused, the window is gone or
    // the pane has closed.
    auto* const read = new PendingClipboardRead;
    read->buffer = buffer;
    read->confirmation = confirmation;
    retainToken(*pane.token);
    read->paneToken = pane.token;
    read->remoteDone = std::move(done);
    g_idle_add_full(G_PRIORITY_DEFAULT, onClipboardReadDue, read, nullptr);
}

namespace {

// Files copied elsewhere and pasted onto a remote pane go to its host, as dropped ones do.
void onClipboardFilesPasted(GObject* source, GAsyncResult* result, void* data)
{
    PaneToken* const token = static_cast<PaneToken*>(data);
    // The value still belongs to the clipboard and is not freed here, whereas the list taken from
    // it below is the caller's, though not the files in it.
    GValue const* const value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr);
    LinuxPane* const pane = token->pane;
    std::vector<std::string> paths;
    if (pane && value && G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
        GSList* const files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(value)));
        for (GSList* item = files; item; item = item->next)
            if (char* const path = g_file_get_path(G_FILE(item->data))) {
                // Files without a local path give null and are left out.
                paths.emplace_back(path);
                g_free(path);
            }
        g_slist_free(files);
    }
    // A pane that cannot send files gets their paths here, as a drop on it would.
    if (pane && pane->session && !paths.empty() && !pasteFilesIntoRemotePane(*pane, paths)) {
        std::string const text = assembleDroppedPaths(paths);
        Session::PaneInput input;
        input.bytes = std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
        pane->session->paneLink().send(input);
        watchPendingInput(*pane);
    }
    releaseToken(token);
}

} // namespace

void pasteClipboard(GdkClipboard* clipboard, ClipboardBuffer buffer)
{
    // The pane is fixed now; the asynchronous reads below carry its token, so a later change of
    // focus does not redirect the paste.
    LinuxPane* const pane = activePane();
    if (!clipboard || !pane || !pane->session)
        return;
    if (pane->session->sendPasteNotification(offeredTypes(clipboard), buffer)) {
        watchPendingInput(*pane);
        return;
    }
    // Copied files are tried before text, but only on a remote pane. On a local one the same
    // clipboard goes on to the text read below.
    if (pane->session->remoteLink() && gdk_content_formats_contain_gtype(gdk_clipboard_get_formats(clipboard), GDK_TYPE_FILE_LIST)) {
        retainToken(*pane->token);
        gdk_clipboard_read_value_async(clipboard, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
                                       onClipboardFilesPasted, pane->token);
        return;
    }
    auto* const paste = new PendingPaste;
    retainToken(*pane->token);
    paste->paneToken = pane->token;
    paste->buffer = buffer;
    gdk_clipboard_read_text_async(clipboard, nullptr, onClipboardPasted, paste);
}

std::string selectionText()
{
    LinuxPane* const pane = activePane();
    if (!pane || !pane->session)
        return {};
    // Held until the text has been copied out of the terminal, so the returned string does not
    // depend on the model.
    Runtime::TerminalSession::ModelReadScope scope(*pane->session);
    Terminal* const terminal = pane->session->paneLink().view().terminal;
    return terminal ? Selection::copiedText(pane->selection, *terminal) : std::string();
}

} // namespace Halcyrune::Linux
