#include "linux/RemotePanes.h"

#include "linux/App.h"
#include "linux/ClipboardReads.h"
#include "linux/LinuxClipboardClient.h"
#include "linux/OutputLoop.h"
#include "linux/Palette.h"
#include "linux/PointerInput.h"
#include "linux/Window.h"
#include "protocol/ClientAttachment.h"
#include "protocol/RemoteSession.h"
#include "protocol/SyncClientCore.h"
#include "protocol/UnixSocketChannel.h"
#include "runtime/RemotePaneLink.h"
#include "runtime/TerminalSession.h"
#include "vt/Terminal.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <poll.h>

#include <algorithm>
#include <deque>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string_view>

namespace Halcyrune::Linux {

namespace {

using Session::Layout::PaneID;

// The decisions a consent answer carries, as the host numbers them.
constexpr std::uint8_t denyDecision = 0;
constexpr std::uint8_t onceDecision = 1;
constexpr std::uint8_t unshownDecision = 4;

constexpr std::uint64_t pictureBudget = 8u << 20;
// A pasted file goes whole in one upload: a larger one is not sent.
constexpr gsize largestPastedFile = 64u << 20;
constexpr std::uint8_t pasteLanded = 0;
constexpr std::string_view hostSessionsAction = "host_sessions";
constexpr int hostReadPriority = G_PRIORITY_DEFAULT - 1;

class RemotePane;

// Delayed steps of the core as GLib timeouts on the main loop; each step is followed by a look at the
// channel, which a step may have replaced.
class MainLoopScheduler final : public Session::WorkScheduler {
public:
    explicit MainLoopScheduler(RemotePane& owner) : m_owner(owner) {}
    ~MainLoopScheduler() override { cancelAll(); }
    MainLoopScheduler(MainLoopScheduler const&) = delete;
    MainLoopScheduler& operator=(MainLoopScheduler const&) = delete;

    void post(Session::PostedWork&& work, double delaySeconds) override;
    void cancelAll() override
    {
        std::set<guint> const sources = std::exchange(m_sources, {});
        for (guint source : sources)
            g_source_remove(source);
    }

private:
    struct Item {
        MainLoopScheduler* scheduler = nullptr;
        Session::PostedWork work;
        guint source = 0;
    };
    static gboolean run(void* data);
    static void destroy(void* data) { delete static_cast<Item*>(data); }

    RemotePane& m_owner;
    std::set<guint> m_sources;
};

// What one remote pane runs on the main loop: the scheduler, the services that make channels to the
// socket, the listener, the effect sink, and the descriptor watch of the current channel. The session
// owns it, after the core.
class RemotePane final : public Session::RemoteSessionListener,
                         public Protocol::Sync::EffectSink,
                         public Runtime::LinkPumpListener,
                         public std::enable_shared_from_this<RemotePane> {
public:
    RemotePane(Runtime::TerminalSession& session, PaneID pane, std::string const& socketPath)
        : scheduler(*this), services(socketPath, scheduler), m_session(session), m_pane(pane)
    {
    }
    ~RemotePane() override
    {
        if (m_effectsIdle != 0)
            g_source_remove(m_effectsIdle);
        dropWatch();
        closeQuestion();
        scheduler.cancelAll();
    }
    RemotePane(RemotePane const&) = delete;
    RemotePane& operator=(RemotePane const&) = delete;

    void stateChanged(Session::State state, std::string const& text) override;
    void consentQuestion(Protocol::Sync::ConsentQuestion const& question) override;
    void sessionListReady(std::uint32_t request, std::vector<Session::SessionRow> const& rows) override;
    void pasteSourceEnded(Session::PasteReport const& report) override;
    // Sends the files to the host one at a time; false when this pane's link cannot take files.
    bool pasteFiles(std::vector<std::string> const& paths);
    // Whether the session is the one holding the link (not a follower's).
    bool holds(Runtime::TerminalSession const& session) const { return &session == &m_session; }
    void deliver(std::uint32_t channel, Protocol::Sync::EffectPacket const& packet,
                 Protocol::Sync::EffectBody const& body, std::uint8_t disposition) override;
    // Answers the host's requests for the clipboard as the pane's read policy says.
    void serveClipboardRequests();
    // The panes of the bound pane's tab as the host's structure shows them: each other host pane gets a
    // pane beside it here, and a pane here whose host pane went closes.
    void mirrorHostPanes();

    // Watches the descriptor of the core's current channel: for reading, and for writing while it
    // has bytes waiting.
    void settle();
    // Reads what the host's channel holds now, if anything.
    void readWaiting();
    void pumped() override { settle(); }

    MainLoopScheduler scheduler;
    Transport::UnixSocketServices services;

private:
    Runtime::TerminalSession::RemotePaneLink* link() { return m_session.remoteLink(); }
    Transport::UnixSocketChannel* channel()
    {
        Runtime::TerminalSession::RemotePaneLink* const remote = link();
        return remote ? dynamic_cast<Transport::UnixSocketChannel*>(remote->core().channel.get()) : nullptr;
    }
    static gboolean onReady(gint descriptor, GIOCondition condition, void* data);
    void ready(GIOCondition condition);
    void dropWatch()
    {
        if (m_watch && !m_dispatching)
            g_source_remove(m_watch);
        m_watch = 0;
        m_descriptor = -1;
    }
    void showBanner(std::string text);
    // An effect kept for the main loop: a bell, a notification's texts, a sound's tones or clipboard
    // flavours.
    struct HeldEffect {
        Protocol::Sync::EffectKind kind {};
        PAL::PlayTonesRequest tones;
        std::array<std::string, 3> texts; // title, body, identifier
        std::uint8_t choice = 0;
        std::uint8_t selector = 0;
        std::vector<std::pair<std::string, std::string>> flavours; // type, bytes
    };
    static constexpr auto bellEffect = Protocol::Sync::EffectKind {0};
    static constexpr auto notificationEffect = Protocol::Sync::EffectKind {1};
    static gboolean onEffectsDue(void* data);
    // Runs the step from the main loop, after what the host sent is read and the model lock is let go.
    void later(std::function<void(RemotePane&)> step);
    void startNextPaste();
    void putOnClipboard(std::uint8_t selector, std::vector<std::pair<std::string, std::string>> const& flavours);
    void answerClipboardRequest(Protocol::Sync::ClientConnection::ClipboardRequest const& request,
                                std::uint64_t channelMark, std::optional<ClipboardContents> contents);
    std::optional<VT::ClipboardPolicy> clipboardPolicy();
    void answer(std::uint8_t decision);
    void closeQuestion();
    static void onAnswer(GtkButton* button, void* data);
    static gboolean onQuestionClosed(GtkWindow* window, void* data);

    Runtime::TerminalSession& m_session;
    PaneID m_pane = 0;
    guint m_watch = 0;
    int m_descriptor = -1;
    bool m_watchingWrites = false;
    bool m_dispatching = false;
    GtkWidget* m_question = nullptr;
    std::vector<HeldEffect> m_effects;
    std::vector<std::function<void(RemotePane&)>> m_later;
    guint m_effectsIdle = 0;
    std::deque<std::string> m_pasteQueue; // files still to send, oldest first
    std::uint32_t m_pasteNumber = 0;
    std::uint32_t m_pasting = 0; // the paste under way, 0 for none
    std::optional<Protocol::Sync::ConsentQuestion> m_asked;
    std::vector<std::pair<Protocol::Sync::ID128, PaneID>> m_mirrored; // host pane: the pane showing it here
    std::string m_banner; // the link's state as its panes show it
};

void MainLoopScheduler::post(Session::PostedWork&& work, double delaySeconds)
{
    auto* item = new Item {this, std::move(work), 0};
    double const milliseconds = std::clamp(std::ceil(delaySeconds * 1000.0), 0.0, 86'400'000.0);
    item->source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds), run, item, destroy);
    m_sources.insert(item->source);
}

gboolean MainLoopScheduler::run(void* data)
{
    auto* item = static_cast<Item*>(data);
    MainLoopScheduler& scheduler = *item->scheduler;
    scheduler.m_sources.erase(item->source);
    Session::PostedWork work = std::move(item->work);
    RemotePane& owner = scheduler.m_owner;
    // What the host sent while the main loop was busy is heard before a deadline is judged: under
    // load the host's answer may be waiting unread when the timer that would call it lost comes due.
    owner.readWaiting();
    work.run();
    owner.settle();
    return G_SOURCE_REMOVE;
}

void RemotePane::readWaiting()
{
    Transport::UnixSocketChannel* const current = channel();
    pollfd waiting {current ? current->descriptor() : -1, POLLIN, 0};
    if (waiting.fd >= 0 && ::poll(&waiting, 1, 0) > 0 && (waiting.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        ready(G_IO_IN);
}

void RemotePane::settle()
{
    Transport::UnixSocketChannel* const current = channel();
    int const descriptor = current ? current->descriptor() : -1;
    bool const writes = current && current->wantsWrite();
    if (descriptor == m_descriptor && writes == m_watchingWrites && (m_watch != 0) == (descriptor >= 0))
        return;
    dropWatch();
    if (descriptor < 0)
        return;
    GIOCondition const condition
        = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | (writes ? G_IO_OUT : 0));
    // Ahead of the core's timers when both are due: the host's bytes may answer what a timer would judge.
    m_watch = g_unix_fd_add_full(hostReadPriority, descriptor, condition, onReady, this, nullptr);
    m_descriptor = descriptor;
    m_watchingWrites = writes;
}

gboolean RemotePane::onReady(gint, GIOCondition condition, void* data)
{
    auto& pane = *static_cast<RemotePane*>(data);
    guint const watch = pane.m_watch;
    pane.m_dispatching = true;
    pane.ready(condition);
    pane.m_dispatching = false;
    // The watch stays while it still watches the same channel the same way.
    if (pane.m_watch == watch)
        return G_SOURCE_CONTINUE;
    return G_SOURCE_REMOVE;
}

void RemotePane::ready(GIOCondition condition)
{
    Runtime::TerminalSession::RemotePaneLink* const remote = link();
    if (!remote)
        return;
    remote->receive([&] {
        // Writing may end the channel; reading then finds no channel.
        if ((condition & G_IO_OUT) != 0)
            if (Transport::UnixSocketChannel* current = channel())
                current->writeReady();
        if ((condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0)
            if (Transport::UnixSocketChannel* current = channel())
                current->readReady();
    });
    serveClipboardRequests();
    mirrorHostPanes();
    settle();
}

void RemotePane::mirrorHostPanes()
{
    Runtime::TerminalSession::RemotePaneLink* const remote = link();
    std::optional<Protocol::Sync::ID128> const bound = remote ? remote->shownHostPane() : std::nullopt;
    std::vector<Session::MirroredPane> const panes = bound ? remote->mirror().tabPanes(*bound) : std::vector<Session::MirroredPane> {};
    if (panes.empty())
        return;
    auto const shown = [&](Protocol::Sync::ID128 const& hostPane) {
        return std::ranges::any_of(panes, [&](Session::MirroredPane const& pane) { return pane.hostPane == hostPane; });
    };
    for (auto const& [hostPane, id] : std::exchange(m_mirrored, {})) {
        if (shown(hostPane))
            m_mirrored.emplace_back(hostPane, id);
        else
            closeMirroredPane(id);
    }
    // Each new pane goes after the pane of the leaf before it, split as the host split it.
    PaneID anchor = m_pane;
    bool opened = false;
    for (Session::MirroredPane const& pane : panes) {
        if (pane.hostPane == *bound) {
            anchor = m_pane;
            continue;
        }
        auto const known = std::ranges::find_if(m_mirrored, [&](auto const& entry) { return entry.first == pane.hostPane; });
        if (known != m_mirrored.end()) {
            anchor = known->second;
            continue;
        }
        auto const orientation = pane.orientation == 1 ? Panes::Orientation::horizontal : Panes::Orientation::vertical;
        PaneID const made = openRemoteFollowerPane(anchor, orientation, m_session, pane.hostPane);
        if (made == 0)
            continue;
        m_mirrored.emplace_back(pane.hostPane, made);
        anchor = made;
        opened = true;
    }
    if (!opened)
        return;
    showBanner(m_banner);
    // The new panes' terminals become the replicas of their host panes now, not at the host's next word.
    remote->receive([] {});
}

void RemotePane::stateChanged(Session::State state, std::string const& text)
{
    switch (state) {
    case Session::State::connected:
        showBanner({});
        break;
    case Session::State::reconnecting:
        showBanner("Reconnecting — " + text);
        break;
    case Session::State::failed:
        showBanner(text);
        break;
    default:
        break; // an attempt under way leaves the word of the last one
    }
}

// The link's state is every pane's that shows a host pane through it, whichever of them is in front.
void RemotePane::showBanner(std::string text)
{
    m_banner = std::move(text);
    bool changed = false;
    auto const show = [&](PaneID id) {
        auto const found = app().panesById.find(id);
        if (found == app().panesById.end() || !found->second || found->second->linkBanner == m_banner)
            return;
        found->second->linkBanner = m_banner;
        changed = true;
    };
    show(m_pane);
    for (auto const& [hostPane, id] : m_mirrored)
        show(id);
    if (changed)
        refreshLinkBanner();
}

std::optional<VT::ClipboardPolicy> RemotePane::clipboardPolicy()
{
    Runtime::TerminalSession::ModelReadScope hold(m_session);
    Terminal const* const terminal = m_session.paneLink().view().terminal;
    return terminal ? std::optional(terminal->clipboardPolicy) : std::nullopt;
}

// A host effect: a bell, a notification and a sound show and play as a local program's do (the sound
// through the same player, when the pane's terminal lets programs play sound), also for another
// viewer's pane; clipboard data lands on the display's clipboard or primary selection only for this
// pane's own effects and when the clipboard settings let programs write it.
// Effects arrive while the host's bytes are read under the pane's model lock, so they are kept and
// shown from the main loop.
void RemotePane::deliver(std::uint32_t, Protocol::Sync::EffectPacket const& packet,
                         Protocol::Sync::EffectBody const& body, std::uint8_t disposition)
{
    constexpr std::uint8_t ownPane = 0;
    constexpr std::uint8_t notShown = 2;
    if (!packet.effect || disposition == notShown)
        return;
    HeldEffect held;
    held.kind = body.kind;
    if (body.kind == notificationEffect && body.texts) {
        held.texts = {std::string(body.texts->first), std::string(body.texts->second), std::string(body.texts->third)};
        held.choice = body.texts->choice;
    } else if (body.kind == Protocol::Sync::EffectKind::sound && body.sound) {
        held.tones = Protocol::Sync::toneRequestOf(*body.sound);
    } else if (body.kind == Protocol::Sync::EffectKind::clipboard && body.clipboard && body.clipboard->flavours
               && disposition == ownPane) {
        held.selector = body.clipboard->selector;
        for (Protocol::Sync::ClipboardFlavour const& flavour : body.clipboard->flavours->flavours())
            held.flavours.emplace_back(std::string(flavour.name), std::string(flavour.data.begin(), flavour.data.end()));
    } else if (body.kind != bellEffect) {
        return;
    }
    m_effects.push_back(std::move(held));
    if (m_effectsIdle == 0)
        m_effectsIdle = g_idle_add(onEffectsDue, this);
}

void RemotePane::later(std::function<void(RemotePane&)> step)
{
    m_later.push_back(std::move(step));
    if (m_effectsIdle == 0)
        m_effectsIdle = g_idle_add(onEffectsDue, this);
}

gboolean RemotePane::onEffectsDue(void* data)
{
    auto& pane = *static_cast<RemotePane*>(data);
    pane.m_effectsIdle = 0;
    for (HeldEffect const& effect : std::exchange(pane.m_effects, {})) {
        if (effect.kind == bellEffect) {
            pane.m_session.ringRemoteBell();
        } else if (effect.kind == notificationEffect) {
            NotificationRequest request;
            request.title = effect.texts[0];
            request.body = effect.texts[1];
            request.identifier = effect.texts[2];
            request.occasion = static_cast<NotificationOccasion>(effect.choice);
            pane.m_session.postRemoteNotification(request);
        } else if (effect.kind == Protocol::Sync::EffectKind::sound) {
            pane.m_session.playRemoteSound(effect.tones);
        } else {
            pane.putOnClipboard(effect.selector, effect.flavours);
        }
    }
    for (std::function<void(RemotePane&)> const& step : std::exchange(pane.m_later, {}))
        step(pane);
    return G_SOURCE_REMOVE;
}

void RemotePane::putOnClipboard(std::uint8_t selector, std::vector<std::pair<std::string, std::string>> const& flavours)
{
    auto const buffer = static_cast<ClipboardBuffer>(selector);
    GtkWidget* const window = app().window;
    std::optional<VT::ClipboardPolicy> const policy = clipboardPolicy();
    if (!window || !policy || !policy->osc52Enabled || policy->osc52WriteDenied
        || (buffer != ClipboardBuffer::clipboard && buffer != ClipboardBuffer::primary))
        return;
    std::vector<GdkContentProvider*> providers;
    for (auto const& [type, data] : flavours) {
        if (type.starts_with("text/plain")) {
            providers.push_back(gdk_content_provider_new_typed(G_TYPE_STRING, data.c_str()));
            continue;
        }
        GBytes* const bytes = g_bytes_new(data.data(), data.size());
        providers.push_back(gdk_content_provider_new_for_bytes(type.c_str(), bytes));
        g_bytes_unref(bytes);
    }
    if (providers.empty())
        return;
    GdkContentProvider* const content = gdk_content_provider_new_union(providers.data(), providers.size());
    GdkClipboard* const clipboard
        = buffer == ClipboardBuffer::primary ? gtk_widget_get_primary_clipboard(window) : gtk_widget_get_clipboard(window);
    gdk_clipboard_set_content(clipboard, content);
    g_object_unref(content);
}

void RemotePane::serveClipboardRequests()
{
    Runtime::TerminalSession::RemotePaneLink* const remote = link();
    Protocol::Sync::SyncClientCore* const sync = remote ? remote->core().syncCore.get() : nullptr;
    Protocol::Sync::ClientConnection* const connection
        = sync && sync->attachment ? sync->attachment->current.get() : nullptr;
    if (!connection || connection->clipboardRequests.empty())
        return;
    std::deque<Protocol::Sync::ClientConnection::ClipboardRequest> const requests
        = std::exchange(connection->clipboardRequests, {});
    std::uint64_t const channelMark = remote->core().channelCounter;
    std::optional<VT::ClipboardPolicy> const policy = clipboardPolicy();
    auto const found = app().panesById.find(m_pane);
    LinuxPane* const pane = found != app().panesById.end() ? found->second : nullptr;
    for (Protocol::Sync::ClientConnection::ClipboardRequest const& request : requests) {
        auto const buffer = static_cast<ClipboardBuffer>(request.selector);
        if (!pane || !policy || !policy->osc52Enabled || policy->osc52ReadPolicy == VT::ClipboardReadPolicy::deny) {
            answerClipboardRequest(request, channelMark, std::nullopt);
            continue;
        }
        ClipboardReadConfirmation const confirmation = policy->osc52ReadPolicy == VT::ClipboardReadPolicy::allow
                                                           ? ClipboardReadConfirmation::readWithoutAsking
                                                           : ClipboardReadConfirmation::askUser;
        std::weak_ptr<RemotePane> const self = weak_from_this();
        readClipboardForRemote(*pane, buffer, confirmation,
                               [self, request, channelMark](std::optional<ClipboardContents> contents) {
                                   if (std::shared_ptr<RemotePane> const alive = self.lock())
                                       alive->answerClipboardRequest(request, channelMark, std::move(contents));
                               });
    }
}

// The reply holds the wanted flavours the read took (plain text when the host named none); a refused
// read, or one that took none of them, replies with no flavours. A reply for a connection since replaced
// is dropped: its transfer was that connection's.
void RemotePane::answerClipboardRequest(Protocol::Sync::ClientConnection::ClipboardRequest const& request,
                                        std::uint64_t channelMark, std::optional<ClipboardContents> contents)
{
    Runtime::TerminalSession::RemotePaneLink* const remote = link();
    Protocol::Sync::SyncClientCore* const sync = remote ? remote->core().syncCore.get() : nullptr;
    Protocol::Sync::ClientConnection* const connection
        = sync && sync->attachment ? sync->attachment->current.get() : nullptr;
    if (!connection || remote->core().channelCounter != channelMark)
        return;
    std::vector<std::string> const plain {"text/plain"};
    std::vector<std::string> const& wanted = request.types.empty() ? plain : request.types;
    std::vector<Protocol::Sync::ClipboardFlavour> flavours;
    auto const bytesOf = [](std::string const& text) {
        return std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
    };
    for (std::string const& type : wanted) {
        if (!contents || flavours.size() >= Protocol::Sync::maxClipboardFlavours)
            break;
        if (std::ranges::any_of(flavours, [&](auto const& taken) { return taken.name == type; }))
            continue;
        if (type.starts_with("text/plain") && contents->text) {
            flavours.push_back({type, bytesOf(*contents->text)});
            continue;
        }
        for (Clipboard::RecordedItem const& item : contents->items)
            if (item.type == type) {
                flavours.push_back({type, bytesOf(item.bytes)});
                break;
            }
    }
    std::vector<std::uint8_t> payload;
    Protocol::Sync::encodeEffectClipboard(payload, flavours);
    if (connection->answerClipboardRequest(request, std::move(payload)))
        remote->pump();
}

void RemotePane::consentQuestion(Protocol::Sync::ConsentQuestion const& question)
{
    // One question at a time: an older one left open is not shown any more.
    if (m_question)
        answer(unshownDecision);
    App& application = app();
    GtkWidget* const window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Halcyrune");
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    if (application.window)
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(application.window));
    GtkWidget* const box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    std::string text = question.name;
    if (!question.detail.empty())
        text += (text.empty() ? "" : "\n") + question.detail;
    GtkWidget* const label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_box_append(GTK_BOX(box), label);
    GtkWidget* const buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    for (auto [title, decision] : {std::pair {"Deny", denyDecision}, std::pair {"Allow Once", onceDecision}}) {
        GtkWidget* const button = gtk_button_new_with_label(title);
        g_object_set_data(G_OBJECT(button), "halcyrune-decision", GUINT_TO_POINTER(decision));
        g_signal_connect(button, "clicked", G_CALLBACK(onAnswer), this);
        gtk_box_append(GTK_BOX(buttons), button);
    }
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_window_set_child(GTK_WINDOW(window), box);
    g_signal_connect(window, "close-request", G_CALLBACK(onQuestionClosed), this);
    m_question = window;
    m_asked = question;
    gtk_window_present(GTK_WINDOW(window));
}

void RemotePane::onAnswer(GtkButton* button, void* data)
{
    auto const decision = static_cast<std::uint8_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "halcyrune-decision")));
    static_cast<RemotePane*>(data)->answer(decision);
}

gboolean RemotePane::onQuestionClosed(GtkWindow*, void* data)
{
    static_cast<RemotePane*>(data)->answer(unshownDecision);
    return TRUE; // answer() destroyed the window already
}

void RemotePane::answer(std::uint8_t decision)
{
    std::optional<Protocol::Sync::ConsentQuestion> const asked = std::exchange(m_asked, std::nullopt);
    closeQuestion();
    Runtime::TerminalSession::RemotePaneLink* const remote = link();
    if (!asked || !remote)
        return;
    remote->core().respondToConsent(asked->first, asked->kind, decision);
    remote->pump();
    settle();
}

// The sessions the host listed, in the palette's order: what a choice there focuses.
struct ListedSession {
    std::uint32_t pane = 0;
    std::uint32_t session = 0;
};
std::vector<ListedSession> listedSessions;

std::string sessionRowLabel(Session::SessionRow const& row)
{
    std::string label = "Session " + std::to_string(row.sessionNumber);
    if (!row.sessionLabel.empty())
        label += " \u00B7 " + row.sessionLabel;
    for (std::string const* part : {&row.title, &row.programName, &row.directory})
        if (!part->empty()) {
            label += " \u2014 " + *part;
            break;
        }
    if (row.columns != 0 && row.rows != 0)
        label += " \u2014 " + std::to_string(row.columns) + "\u00D7" + std::to_string(row.rows);
    return label;
}

// The palette shows the host's sessions as the options of its "Host Sessions" row, drilled into.
void showHostSessions(std::vector<Session::SessionRow> const& rows)
{
    listedSessions.clear();
    std::vector<CommandPalette::PaletteOption> options;
    for (Session::SessionRow const& row : rows) {
        if (row.sessionNumber == 0)
            continue;
        listedSessions.push_back({row.paneNumber, row.sessionNumber});
        options.push_back({sessionRowLabel(row)});
    }
    CommandPalette::BeamSession& palette = app().palette;
    if (!palette.state.open)
        toggleBeamPalette();
    else if (!palette.drillId.empty())
        palette.leaveDrill();
    palette.setOptions(std::string(hostSessionsAction), std::move(options), -1);
    CommandPalette::BeamRow title;
    title.label = "Host Sessions";
    palette.enterDrill(std::string(hostSessionsAction), title);
    requestRepaint(RepaintCause::content);
}

void RemotePane::sessionListReady(std::uint32_t, std::vector<Session::SessionRow> const& rows)
{
    later([rows](RemotePane&) { showHostSessions(rows); });
}

bool RemotePane::pasteFiles(std::vector<std::string> const& paths)
{
    Runtime::TerminalSession::RemotePaneLink* const remote = link();
    if (!remote || remote->isFollower() || !remote->core().live || paths.empty())
        return false;
    m_pasteQueue.insert(m_pasteQueue.end(), paths.begin(), paths.end());
    startNextPaste();
    return true;
}

void RemotePane::startNextPaste()
{
    Runtime::TerminalSession::RemotePaneLink* const remote = link();
    // A paste whose call went with its connection is over, reported or not.
    if (remote && m_pasting != 0 && !remote->core().holdingCore().pasteCall)
        m_pasting = 0;
    while (remote && m_pasting == 0 && !m_pasteQueue.empty()) {
        std::string const path = std::move(m_pasteQueue.front());
        m_pasteQueue.pop_front();
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
            continue;
        std::vector<std::uint8_t> bytes(contents, contents + (length <= largestPastedFile ? length : 0));
        g_free(contents);
        gchar* const name = g_path_get_basename(path.c_str());
        std::uint32_t const number = ++m_pasteNumber;
        bool const placed = remote->core().pasteFile(number, name, std::move(bytes));
        g_free(name);
        if (placed) {
            m_pasting = number;
            remote->pump();
        }
    }
}

// A file that landed on the host is pasted as its path there, as a dropped file's path is here.
void RemotePane::pasteSourceEnded(Session::PasteReport const& report)
{
    if (report.paste != m_pasting)
        return;
    m_pasting = 0;
    std::string const landed = report.status == pasteLanded ? report.text : std::string();
    later([landed](RemotePane& self) {
        std::string const text = assembleDroppedPaths({landed});
        auto const found = app().panesById.find(self.m_pane);
        if (!text.empty() && found != app().panesById.end() && found->second) {
            Session::PaneInput input;
            input.bytes = std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
            self.m_session.paneLink().send(input);
            watchPendingInput(*found->second);
        }
        self.startNextPaste();
    });
}

void RemotePane::closeQuestion()
{
    if (GtkWidget* const window = std::exchange(m_question, nullptr)) {
        g_signal_handlers_disconnect_by_data(window, this);
        gtk_window_destroy(GTK_WINDOW(window));
    }
}

} // namespace

bool attachRemotePane(Runtime::TerminalSession& session, PaneID pane, std::string const& socketPath)
{
    auto parts = std::make_shared<RemotePane>(session, pane, socketPath);
    auto sync = std::make_unique<Protocol::Sync::SyncClientCore>(Protocol::Sync::steadyClock());
    sync->replaceAttachment(std::make_unique<Protocol::Sync::ClientAttachment>(pictureBudget, nullptr));
    auto core = std::make_unique<Session::RemoteSessionCore>(parts->services, *parts, parts->scheduler, std::move(sync),
                                                             static_cast<std::uint32_t>(pane));
    core->resumeAllowed = true;
    core->effectSink = parts.get();
    Session::RemoteSessionCore& started = *core;
    RemotePane& glue = *parts;
    session.attachRemote(std::move(core), std::move(parts));
    if (!session.remoteLink())
        return false;
    session.remoteLink()->pumpListener = &glue;
    started.connect();
    glue.settle();
    return true;
}

namespace {

RemotePane* remotePaneOf(LinuxPane const& pane)
{
    Runtime::TerminalSession::RemotePaneLink* const link = pane.session ? pane.session->remoteLink() : nullptr;
    return link && link->hasCore() ? dynamic_cast<RemotePane*>(link->core().listener) : nullptr;
}

} // namespace

void askHostSessions()
{
    static std::uint32_t requests = 0;
    LinuxPane* const pane = activePane();
    Runtime::TerminalSession::RemotePaneLink* const link = pane && pane->session ? pane->session->remoteLink() : nullptr;
    if (!link || !link->hasCore() || !link->core().listSessions(++requests))
        return;
    link->pump();
}

void pickHostSession(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= listedSessions.size())
        return;
    std::uint32_t const wanted = listedSessions[static_cast<std::size_t>(index)].pane;
    for (auto const& [id, pane] : app().panesById) {
        Runtime::TerminalSession::RemotePaneLink* const link = pane && pane->session ? pane->session->remoteLink() : nullptr;
        std::optional<Protocol::Sync::ID128> const hostPane = link ? link->shownHostPane() : std::nullopt;
        if (!hostPane || !link->hasCore())
            continue;
        std::optional<Session::MirroredPane> const placed = link->placement(*hostPane);
        if (placed && placed->pane == wanted) {
            focusPaneFromEvent(pane);
            return;
        }
    }
}

bool pasteFilesIntoRemotePane(LinuxPane& pane, std::vector<std::string> const& paths)
{
    RemotePane* const remote = remotePaneOf(pane);
    return remote && pane.session && remote->holds(*pane.session) && remote->pasteFiles(paths);
}

void refreshLinkBanner()
{
    App& application = app();
    GtkWidget* const label = application.linkBanner;
    if (!label)
        return;
    LinuxPane* const pane = activePane();
    std::string const text = pane ? pane->linkBanner : std::string();
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_set_visible(label, !text.empty());
}

} // namespace Halcyrune::Linux
