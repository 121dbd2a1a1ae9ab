// halcyrune_loopback_host --socket PATH --log FILE [--split COMMAND] -- PROGRAM...
//
// A small Sync host for end-to-end tests: one workspace with one pane that runs PROGRAM on a real PTY into a
// terminal, shown to every client as a picture and then as updates against what it was sent, with the rows
// that scroll into history sent as history lines. It writes its 32 random bytes first on each connection,
// verifies resume proofs, writes Raw and Paste input to the PTY once each in number order, answers probes
// and calls (structure calls, consent answers, the session listing, file reads, pasted files, which land
// in its directory as "pasted-NAME"), and logs every input number
// and call and the typography and proportional faces clients publish. The client's screen size becomes the
// PTY's, and facts naming a split pane's channel that pane's. Its terminal's images go to clients as Images
// messages, with the pixels of each image a client asks for. The program's bells, DECPS sounds and OSC 52
// clipboard writes go to the clients as effects, and its clipboard reads as a request to the first client,
// whose reply is written back to the program as an OSC 52 answer. Its workspace's structure goes to each client as it opens
// and after each change. A split starts another program (`sh -c COMMAND`, or PROGRAM again) on a PTY of its
// own in a new pane on a channel of its own, shown as whole pictures; closing that pane ends the program;
// zoom and focus change only the structure. Told on stdin, it goes silent on its connections (still
// accepting new ones), closes them with a reason, or restarts on a new socket file at the same path:
//   silent | close REASON | hostile kind|picture|receipt|update-base|update-broken | restart | quit
// and `consent NAME` asks each open client an attach question naming NAME; the answers are logged as
// "consent KIND REQUEST DECISION".

#include "LoopbackGraphics.h"
#include "codec/Base64.h"
#include "codec/JSON.h"
#include "codec/SHA256.h"
#include "codec/Wire.h"
#include "protocol/ConsentBodies.h"
#include "osc/Clipboard.h"
#include "osc/Dispatch.h"
#include "media/Sound.h"
#include "protocol/CallTexts.h"
#include "protocol/Effects.h"
#include "protocol/Frame.h"
#include "protocol/HistoryLines.h"
#include "protocol/HostMessages.h"
#include "protocol/Messages.h"
#include "protocol/Preamble.h"
#include "protocol/ScreenPublisher.h"
#include "protocol/StructureRecords.h"
#include "screen/LineStore.h"
#include "vt/TestTerminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <deque>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Halcyrune::LoopbackHost {

namespace Sync = Protocol::Sync;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t paneChannel = 1;
constexpr Sync::ID128 sessionIdentity {0x5E55, 1};
constexpr Sync::ID128 attachmentIdentity {0xA77A, 2};
constexpr Sync::ID128 clientSecret {0xC11E, 3};
constexpr Sync::ID128 paneIdentity {0x9A9E, 4};
constexpr int rows = 24;
constexpr int columns = 80;
constexpr std::size_t pastePieceLimit = 4096;

struct Client {
    int descriptor = -1;
    Bytes keying; // the 32 bytes written first
    Bytes in;
    Bytes out;
    bool opened = false;
    bool silent = false;
    bool wantsPicture = true;
    bool factsSent = false;
    std::uint32_t nextTransfer = 1;
    std::optional<Sync::AttachmentBaseline> shown; // what the last picture or update sent left on screen
    std::uint64_t shownPicture = 0;
    std::uint64_t historyNext = 0; // the first history row not sent yet
    std::uint32_t nextResult = 1;
    Bytes sentImages; // the Images body last sent
    std::map<std::uint32_t, std::uint64_t> splitPictures; // a split pane's channel: the picture last sent
};

// A pane made by a split: its own program on its own PTY, and its own terminal.
struct SplitPane {
    std::uint32_t channel = 0;
    std::uint32_t number = 0; // the pane's number, and its session's
    std::uint8_t orientation = 0; // of the split that made it
    int master = -1;
    pid_t child = -1;
    std::unique_ptr<Testing::TestTerminal> terminal;
    Sync::ScreenPublisher publisher;
    std::uint64_t picture = 0;
    bool changed = true;
    std::uint64_t written = 0;

    Sync::ID128 identity() const { return {number, paneIdentity.high}; }
};

// The program's clipboard is the client's: what it writes is kept for the clients as effects, a read it
// asks for waits for a client's reply and then reads that.
class HostClipboard final : public ClipboardClient {
public:
    struct Write {
        ClipboardBuffer buffer = ClipboardBuffer::clipboard;
        std::string bytes;
    };

    void writeClipboardItems(ClipboardBuffer buffer, std::span<const ClipboardItem> items) override
    {
        for (const ClipboardItem& item : items)
            if (item.type.starts_with("text/plain"))
                writes.push_back({buffer, std::string(item.data, static_cast<std::size_t>(item.length))});
    }
    std::int32_t readClipboardTypes(ClipboardBuffer, std::span<char>) override { return -1; }
    std::int32_t readClipboardItem(ClipboardBuffer, std::string_view, std::span<char>) override { return -1; }
    void writeClipboard(ClipboardBuffer buffer, std::span<const char> bytes) override
    {
        writes.push_back({buffer, std::string(bytes.data(), bytes.size())});
    }
    std::int32_t readClipboard(ClipboardBuffer, std::span<char> output) override
    {
        const std::size_t n = std::min(answer.size(), output.size());
        std::copy_n(answer.data(), n, output.data());
        return static_cast<std::int32_t>(n);
    }
    void provideClipboardReadBytes(ClipboardBuffer, std::span<const char>) override {}
    void provideClipboardReadItems(ClipboardBuffer, std::span<const ClipboardItem>) override {}
    bool requiresAsynchronousClipboardRead() override { return true; }
    bool requestClipboardRead(ClipboardBuffer buffer, std::string_view selectors, ClipboardReadConfirmation) override
    {
        read = {buffer, std::string(selectors)};
        return true;
    }

    std::deque<Write> writes;
    std::optional<std::pair<ClipboardBuffer, std::string>> read; // the buffer and the selectors asked
    std::string answer;
};

// An effect for every client: its number, kind and body.
struct HostEffect {
    std::uint64_t number = 0;
    Sync::EffectKind kind {};
    Bytes body;
    Bytes payload; // a clipboard payload too large to travel inline: sent as a transfer first
};

// The clipboard read sent to a client, until its reply is in.
struct ClipboardAsk {
    Client* client = nullptr;
    std::uint32_t transfer = 0;
    std::array<std::uint8_t, 32> tag {};
    Bytes reply;
};

// A file a client pastes: its "paste.push" call, then its bytes as the client's upload.
struct FilePaste {
    Client* client = nullptr;
    Codec::JSON::Value id;
    std::uint32_t pane = 0;
    std::string name;
    Bytes bytes;
};

struct Host {
    std::ofstream log;
    int listener = -1;
    int master = -1;
    pid_t child = -1;
    HostClipboard clipboard; // before the terminal, which holds it
    Testing::TestTerminal terminal {hostServices(), rows, columns};
    Sync::ScreenPublisher publisher;
    std::uint64_t picture = 0;
    bool changed = false;
    std::uint64_t written = 0;                 // the highest input number written to the PTY
    std::map<std::uint64_t, std::uint64_t> pastes; // paste number: bytes written so far
    std::vector<std::unique_ptr<Client>> clients;
    std::string socketPath;
    bool quit = false;
    long bellsSeen = 0;
    std::uint64_t effectNumber = 0;
    std::vector<HostEffect> effects; // made since the clients were last sent what changed
    std::optional<ClipboardAsk> ask;
    std::uint32_t asks = 0;
    std::vector<std::string> program;
    std::vector<std::string> splitProgram;
    std::vector<std::unique_ptr<SplitPane>> splits;
    std::uint32_t nextSplit = 1;
    std::uint64_t structureRevision = 7;
    std::uint32_t focusedPane = static_cast<std::uint32_t>(paneIdentity.low);
    std::uint32_t consentRequests = 0; // the last consent question asked
    std::uint32_t zoomedPane = 0; // 0: none
    std::optional<FilePaste> filePaste;

    void note(const std::string& line)
    {
        log << line << '\n';
        log.flush();
    }
};

void append(Bytes& out, std::uint8_t kind, std::uint32_t channel, std::span<const std::uint8_t> body)
{
    Sync::WireWriter writer {&out};
    writer.u8(kind);
    writer.varint(channel);
    writer.varint(body.size());
    writer.bytes(body);
}

template<typename Message>
void send(Client& client, std::uint8_t kind, std::uint32_t channel, const Message& message)
{
    Bytes body;
    Sync::encode(body, message);
    append(client.out, kind, channel, body);
}

void writeAll(int descriptor, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd wait {descriptor, POLLOUT, 0};
            ::poll(&wait, 1, 100);
            continue;
        }
        if (n <= 0)
            return;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void sendTransfer(Client& client, std::uint32_t transfer, std::span<const std::uint8_t> bytes)
{
    std::size_t at = 0;
    std::uint32_t index = 0;
    do {
        const std::size_t n = std::min<std::size_t>(60000, bytes.size() - at);
        Bytes body;
        Sync::encodeBulkPiece(body, {transfer, index++, at + n == bytes.size(), bytes.subspan(at, n)});
        append(client.out, Sync::HostKind::bulk, 0, body);
        at += n;
    } while (at < bytes.size());
}

// What a host samples of a pane's program: here, what it was started as, in the host's directory.
void describeProgram(const std::vector<std::string>& program, Sync::PaneFacts& facts)
{
    const std::string name = program.front().substr(program.front().rfind('/') + 1);
    facts.processName = name;
    facts.foreground.name = name;
    for (const std::string& word : program)
        facts.processCommandLine += (facts.processCommandLine.empty() ? "" : " ") + word;
    if (char* const directory = ::getcwd(nullptr, 0)) {
        facts.directory = directory;
        std::free(directory);
    }
    if (const char* const home = std::getenv("HOME"))
        facts.homeDirectory = home;
}

// A pane's facts: its program's as the host started it.
void sendFacts(Client& client, std::uint32_t channel, const std::vector<std::string>& program)
{
    Sync::PaneFacts facts;
    facts.revision = 1;
    facts.title = "loopback";
    facts.rows = rows;
    facts.columns = columns;
    describeProgram(program, facts);
    Bytes body;
    Sync::WireWriter writer {&body};
    Sync::writePaneFacts(writer, facts);
    append(client.out, Sync::HostKind::facts, channel, body);
}

// The first pane's facts go to a client with its first picture.
void sendFacts(const Host& host, Client& client)
{
    sendFacts(client, paneChannel, host.program);
    client.factsSent = true;
}

void sendPicture(Host& host, Client& client, std::span<const std::uint8_t> checkpoint)
{
    if (!client.factsSent)
        sendFacts(host, client);
    const std::uint32_t transfer = client.nextTransfer++;
    sendTransfer(client, transfer, checkpoint);
    send(client, Sync::HostKind::picture, paneChannel, Sync::PictureMessage {host.picture, transfer});
}

// The rows that scrolled into the terminal's history since the client last had them.
void sendHistory(Host& host, Client& client)
{
    const Screen::LineStore* history = host.terminal->lineStore.get();
    if (!history)
        return;
    for (std::uint64_t index = std::max(client.historyNext, history->oldestIndex()); index < history->endIndex; ++index) {
        const std::optional<Sync::HistoryRow> row = Sync::historyRowAt(*host.terminal, index);
        Bytes record, body;
        if (!row || !Sync::encodeHistoryLine(row->line, Sync::maxPayloadBytes - 64, record))
            continue;
        Sync::encodeHistoryPiece(body, {index, row->wrapped ? Sync::HistoryFlag::wrapped : std::uint8_t {0}, record});
        append(client.out, Sync::HostKind::history, paneChannel, body);
    }
    client.historyNext = history->endIndex;
}

// The screen as the client last had it changed: an update when one can carry the change, else a whole
// picture (the first one, and after the client asked to start over).
void sendScreen(Host& host, Client& client, std::optional<std::pair<Bytes, Sync::AttachmentBaseline>>& picture)
{
    Bytes changes;
    Sync::AttachmentBaseline next;
    if (!client.wantsPicture && client.shown && host.publisher.update(*host.terminal, *client.shown, changes, next)
        && changes.size() + 16 <= Sync::maxPayloadBytes) {
        Bytes body;
        Sync::encodeUpdateHead(body, host.picture, client.shownPicture);
        body.insert(body.end(), changes.begin(), changes.end());
        append(client.out, Sync::HostKind::update, paneChannel, body);
        host.note("update " + std::to_string(host.picture));
        client.shown = std::move(next);
    } else {
        if (!picture) {
            Bytes checkpoint;
            Sync::AttachmentBaseline baseline;
            if (!host.publisher.checkpoint(*host.terminal, 0, checkpoint, baseline))
                return;
            picture.emplace(std::move(checkpoint), std::move(baseline));
        }
        sendPicture(host, client, picture->first);
        client.shown = picture->second;
    }
    client.shownPicture = host.picture;
    client.wantsPicture = false;
}

constexpr std::size_t inlineClipboardPayload = 60000;
constexpr std::uint32_t firstClipboardTransfer = 0x40000000; // the client's replies, apart from other uploads

// The bells, sounds and clipboard writes the program made while it was last read become effects, one a
// batch.
void takeEffects(Host& host)
{
    const auto add = [&](Sync::EffectKind kind, Bytes body, Bytes payload) {
        host.effects.push_back({++host.effectNumber, kind, std::move(body), std::move(payload)});
    };
    for (; host.bellsSeen < host.terminal.bells(); ++host.bellsSeen) {
        add(Sync::EffectKind {0}, {}, {});
        host.note("bell effect");
    }
    if (VT::PendingSound* const sounds = host.terminal->pendingSound.get())
        for (const VT::SoundEntry& entry : sounds->take()) {
            Bytes body;
            Sync::encodeSoundEffectBody(body, entry.request);
            add(Sync::EffectKind::sound, std::move(body), {});
            host.note("sound effect " + std::to_string(entry.request.noteCount) + " notes of "
                      + std::to_string(entry.request.durationMs) + " ms");
        }
    for (; !host.clipboard.writes.empty(); host.clipboard.writes.pop_front()) {
        const HostClipboard::Write& write = host.clipboard.writes.front();
        const Sync::ClipboardFlavour text {"text/plain", {reinterpret_cast<const std::uint8_t*>(write.bytes.data()), write.bytes.size()}};
        Bytes payload, body;
        Sync::encodeEffectClipboard(payload, std::span(&text, 1));
        const bool inlined = payload.size() <= inlineClipboardPayload;
        Sync::encodeClipboardEffectBody(body, static_cast<std::uint8_t>(write.buffer), inlined ? 0 : 1, payload);
        add(Sync::EffectKind::clipboard, std::move(body), inlined ? Bytes {} : std::move(payload));
        host.note("clipboard effect " + std::to_string(write.bytes.size()));
    }
}

// One effect in a packet of its own, after the picture the client was last sent.
void sendEffect(Client& client, const HostEffect& effect)
{
    std::uint32_t transfer = 0;
    Bytes body = effect.body;
    if (!effect.payload.empty()) {
        transfer = client.nextTransfer++;
        sendTransfer(client, transfer, effect.payload);
        body.clear();
        Sync::encodeClipboardEffectBody(body, effect.body[0], transfer, effect.payload);
    }
    Sync::EffectView view;
    view.pane = paneIdentity;
    view.pictureDependency = client.shownPicture;
    view.number = effect.number;
    view.kind = effect.kind;
    view.word = 1;
    view.body = body;
    const Sync::EffectPacket packet {paneIdentity, client.shownPicture, effect.number, 0, view};
    Bytes bytes;
    Sync::encode(bytes, packet);
    send(client, Sync::HostKind::effect, paneChannel, Sync::EffectMessage {bytes, transfer});
}

// The program's clipboard read goes to one client at a time: the first open one.
void askForClipboard(Host& host)
{
    if (!host.clipboard.read || (host.ask && host.ask->client))
        return;
    for (auto& client : host.clients) {
        if (!client->opened || client->silent || client->descriptor < 0)
            continue;
        ClipboardAsk ask;
        ask.client = client.get();
        ask.transfer = firstClipboardTransfer + ++host.asks;
        ask.tag.fill(static_cast<std::uint8_t>(host.asks));
        send(*client, Sync::HostKind::clipboardRequest, paneChannel,
             Sync::ClipboardRequestMessage {ask.transfer, ask.tag, static_cast<std::uint8_t>(host.clipboard.read->first),
                                            {"text/plain"}});
        host.note("clipboard request " + std::to_string(ask.transfer));
        host.ask = std::move(ask);
        return;
    }
}

// A chunk of a client's clipboard reply; the last one answers the program's read with the text it
// carries, or with nothing.
void clipboardReply(Host& host, Client& client, std::span<const std::uint8_t> body)
{
    const std::optional<Sync::BulkChunk> chunk = Sync::decodeBulkChunk(body);
    if (!chunk || !host.ask || host.ask->client != &client || chunk->transferId != host.ask->transfer)
        return;
    host.ask->reply.insert(host.ask->reply.end(), chunk->data.begin(), chunk->data.end());
    if (!chunk->last)
        return;
    const ClipboardAsk ask = std::move(*host.ask);
    host.ask.reset();
    std::string text;
    bool answered = false;
    if (const auto flavours = Sync::decodeEffectClipboard(ask.reply, Sync::inlineClipboardDataLimit);
        flavours && chunk->tag == ask.tag)
        for (const Sync::ClipboardFlavour& flavour : flavours->flavours())
            if (flavour.name == "text/plain") {
                text.assign(flavour.data.begin(), flavour.data.end());
                answered = true;
            }
    host.clipboard.answer = text;
    const std::string selectors = host.clipboard.read ? host.clipboard.read->second : "c";
    host.clipboard.read.reset();
    OSC::completeClipboardReadQuery(*host.terminal, selectors,
                                    answered ? OSC::ClipboardReadDecision::allowed : OSC::ClipboardReadDecision::refused);
    const std::string reply = host.terminal.replies();
    writeAll(host.master, {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
    host.note("clipboard reply " + std::string(answered ? "text " : "empty ") + std::to_string(text.size()));
}

// The workspace: window 1, tab 1, the first pane and then the split panes, each split off the one
// before it.
Session::TreeWorkspace structure(const Host& host)
{
    Session::TreeTab tab = ProtocolTest::structureTab(1, 1 + host.splits.size(), paneIdentity.low);
    std::vector<std::pair<Sync::ID128, std::uint8_t>> leaves {{paneIdentity, 0}};
    for (const auto& split : host.splits)
        leaves.emplace_back(split->identity(), split->orientation);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        tab.panes[i].paneNumber = static_cast<std::uint32_t>(leaves[i].first.low);
        tab.panes[i].sessionNumber = tab.panes[i].paneNumber;
        if (tab.panes[i].paneNumber == host.focusedPane)
            tab.focusedPane = i;
    }
    Sync::TopologyNode node = ProtocolTest::leafNode(0);
    node.hostPane = leaves.back().first;
    for (std::size_t i = leaves.size() - 1; i-- > 0;) {
        Sync::TopologyNode split;
        split.orientation = leaves[i + 1].second;
        split.geometry = {rows, columns, 0, 0};
        split.children.push_back(ProtocolTest::leafNode(0));
        split.children.back().hostPane = leaves[i].first;
        split.children.push_back(std::move(node));
        node = std::move(split);
    }
    tab.root = std::move(node);
    Session::TreeWindow window = ProtocolTest::structureWindow(1, {std::move(tab)});
    for (std::size_t i = 0; i < leaves.size(); ++i)
        if (host.zoomedPane != 0 && leaves[i].first.low == host.zoomedPane) {
            window.zoomed = true;
            window.zoomPane = i;
        }
    Session::TreeWorkspace workspace = ProtocolTest::structureWorkspace(1, {std::move(window)});
    workspace.structureRevision = host.structureRevision;
    return workspace;
}

void sendStructure(const Host& host, Client& client)
{
    const Session::TreeWorkspace workspace = structure(host);
    const Bytes record = ProtocolTest::structureBytes(workspace);
    const std::uint32_t transfer = client.nextTransfer++;
    Bytes bulk;
    Sync::encodeBulkPiece(bulk, {transfer, 0, true, record});
    append(client.out, Sync::HostKind::bulk, 0, bulk);
    send(client, Sync::HostKind::structure, 0, Sync::StructureMessage {1, workspace.structureRevision, transfer});
}

// A change of the structure goes to every open client.
void structureChanged(Host& host)
{
    ++host.structureRevision;
    for (auto& client : host.clients)
        if (client->opened && client->descriptor >= 0)
            sendStructure(host, *client);
    host.note("structure " + std::to_string(host.structureRevision));
}

void bindSplit(const Host& host, Client& client, const SplitPane& pane)
{
    send(client, Sync::HostKind::bind, pane.channel, Sync::BindMessage {pane.identity(), 0});
    sendFacts(client, pane.channel, host.splitProgram);
    client.splitPictures.erase(pane.channel);
}

void openClient(Host& host, Client& client, bool resumed)
{
    client.opened = true;
    send(client, Sync::HostKind::accept, 0,
         Sync::AcceptMessage {1, Sync::AcceptFlag::pastes | Sync::AcceptFlag::calls, 0,
                              static_cast<std::uint32_t>(pastePieceLimit), 1u << 24, 0, {}});
    Sync::WelcomeMessage welcome;
    welcome.welcome.session = sessionIdentity;
    welcome.welcome.panes.push_back({paneIdentity, 0,
                                     host.written != 0 ? std::optional(host.written) : std::nullopt});
    for (const auto& split : host.splits)
        welcome.welcome.panes.push_back({split->identity(), 0,
                                         split->written != 0 ? std::optional(split->written) : std::nullopt});
    welcome.attachment = attachmentIdentity;
    welcome.client = clientSecret;
    send(client, Sync::HostKind::welcome, 0, welcome);
    const Screen::LineStore* history = host.terminal->lineStore.get();
    client.historyNext = history ? history->oldestIndex() : 0;
    send(client, Sync::HostKind::bind, paneChannel, Sync::BindMessage {paneIdentity, client.historyNext});
    for (const auto& split : host.splits)
        bindSplit(host, client, *split);
    sendStructure(host, client);
    client.wantsPicture = true;
    host.note(resumed ? "resumed" : "connected");
}

// The preamble: an empty token, or a resume proof checked against this connection's keying.
bool readPreamble(Host& host, Client& client)
{
    if (client.in.empty())
        return false;
    const std::uint8_t form = client.in[0];
    if (form == 1) {
        if (client.in.size() < 2 || client.in.size() < 2u + client.in[1])
            return false;
        client.in.erase(client.in.begin(), client.in.begin() + 2 + client.in[1]);
        openClient(host, client, false);
        return true;
    }
    if (client.in.size() < Sync::resumePreambleBytes)
        return false;
    const Bytes got(client.in.begin(), client.in.begin() + Sync::resumePreambleBytes);
    client.in.erase(client.in.begin(), client.in.begin() + Sync::resumePreambleBytes);
    const std::string_view label = Sync::resumeExporterLabel;
    const auto keying = Crypto::hmacSHA256(client.keying, {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
    if (got != Sync::resumePreamble(clientSecret, keying, attachmentIdentity, sessionIdentity)) {
        host.note("resume refused");
        send(client, Sync::HostKind::closing, 0, Sync::ClosingMessage {12, std::nullopt, {}});
        return true;
    }
    openClient(host, client, true);
    return true;
}

void receipt(Host& host, Client& client)
{
    send(client, Sync::HostKind::receipt, paneChannel, Sync::ReceiptMessage {host.written, 0, {}});
}

namespace Calls {

using Codec::JSON::Type;
using Codec::JSON::Value;

using Protocol::CallTexts::number;
using Protocol::CallTexts::text;

Value object(std::vector<std::pair<std::string, Value>> members)
{
    Value node = Protocol::CallTexts::object();
    node.members = std::move(members);
    return node;
}

Value array(std::vector<Value> items)
{
    Value node;
    node.type = Type::Array;
    node.items = std::move(items);
    return node;
}

// The answer in Result pieces that each fit a frame.
void answer(Client& client, const Value& id, std::optional<Value> result, std::optional<Value> error = std::nullopt)
{
    std::vector<std::pair<std::string, Value>> members {{"jsonrpc", text("2.0")}, {"id", id}};
    if (result)
        members.emplace_back("result", std::move(*result));
    else
        members.emplace_back("error", std::move(*error));
    const std::string reply = Codec::JSON::serialize(object(std::move(members)));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    const std::uint32_t stream = client.nextResult++;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(60000, bytes.size() - at);
        Bytes body;
        Sync::encodeResultPiece(body, stream, at + n == bytes.size(), bytes.subspan(at, n));
        append(client.out, Sync::HostKind::resultPiece, 0, body);
        at += n;
    } while (at < bytes.size());
}

// A file of this machine by its path, whole, up to 4 MiB, in base64.
Value fileRead(const Value& params)
{
    const Value* pane = Codec::JSON::findMember(params, "pane");
    const Value* path = Codec::JSON::findMember(params, "path");
    const std::string name = path && path->type == Type::String ? path->text : std::string {};
    std::string status = "ok";
    Bytes data;
    struct stat facts {};
    if (::stat(name.c_str(), &facts) != 0)
        status = "not-found";
    else if (!S_ISREG(facts.st_mode))
        status = "not-regular";
    else if (facts.st_size > 4194304)
        status = "too-large";
    else {
        std::ifstream in(name, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string encoded((data.size() + 2) / 3 * 4, '\0');
    Codec::base64Encode(data, encoded);
    return object({{"pane", number(pane && pane->type == Type::Number ? pane->number : 0)},
                   {"path", text(name)},
                   {"status", text(status)},
                   {"bytes", number(static_cast<double>(data.size()))},
                   {"data", text(encoded)}});
}

// The listing: the workspace's structure and the facts and status of its pane, then the revisions to
// await.
Value subscribe(Host& host, Client& client)
{
    sendStructure(host, client);

    Sync::ListedMessage listed {paneIdentity, Sync::PaneFacts {}, Sync::StatusRecords {}};
    listed.facts->revision = 1;
    listed.facts->title = "loopback";
    listed.facts->rows = rows;
    listed.facts->columns = columns;
    describeProgram(host.program, *listed.facts);
    Sync::StatusRecord building;
    building.id = "build";
    building.app = "make";
    building.title = "Building";
    building.state = OSC::ProgramState::working;
    building.progress = 40;
    listed.status->records.push_back(building);
    send(client, Sync::HostKind::listed, 0, listed);
    host.note("listed");
    return object({{"workspaces", array({number(1)})},
                   {"structureRevisions", array({text(std::to_string(host.structureRevision))})},
                   {"paneRevisions", array({})},
                   {"panes", number(1)},
                   {"hostNowUnixMilliseconds", number(1700000000000)}});
}

pid_t startProgram(std::vector<std::string> words, int& master)
{
    winsize size {rows, columns, 0, 0};
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        ::setenv("TERM", "xterm-256color", 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (child > 0)
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return child;
}

std::uint32_t paneParameter(const Value& params)
{
    const Value* pane = Codec::JSON::findMember(params, "pane");
    return pane && pane->type == Type::Number && pane->number >= 0 && pane->number <= 0xFFFFFFFF
               ? static_cast<std::uint32_t>(pane->number)
               : 0;
}

bool paneExists(const Host& host, std::uint32_t number)
{
    return number == paneIdentity.low
        || std::ranges::any_of(host.splits, [&](const auto& split) { return split->number == number; });
}

std::string objectText(std::string_view kind, std::uint64_t number) { return std::string(kind) + ":" + std::to_string(number); }

// A new pane beside the others, running the split program; every client has it bound before it
// hears of the new structure.
std::optional<Value> split(Host& host, const Value& params)
{
    const Value* orientation = Codec::JSON::findMember(params, "orientation");
    if (!paneExists(host, paneParameter(params)) || !orientation || orientation->type != Type::String)
        return std::nullopt;
    auto pane = std::make_unique<SplitPane>();
    pane->channel = paneChannel + host.nextSplit;
    pane->number = static_cast<std::uint32_t>(paneIdentity.low) + host.nextSplit;
    pane->orientation = orientation->text == "horizontal" ? 1 : 0;
    pane->terminal = std::make_unique<Testing::TestTerminal>(hostServices(), rows, columns);
    pane->child = startProgram(host.splitProgram, pane->master);
    if (pane->child < 0)
        return std::nullopt;
    ++host.nextSplit;
    host.focusedPane = pane->number;
    for (auto& client : host.clients)
        if (client->opened && client->descriptor >= 0)
            bindSplit(host, *client, *pane);
    host.note("split " + std::to_string(pane->number) + " " + orientation->text);
    const std::uint32_t number = pane->number;
    host.splits.push_back(std::move(pane));
    structureChanged(host);
    return object({{"pane", text(objectText("pane", number))}, {"session", text(objectText("session", number))}});
}

// A split pane closes with its program; the first pane stays.
std::optional<Value> closePane(Host& host, const Value& params)
{
    const std::uint32_t closed = paneParameter(params);
    const auto found = std::ranges::find_if(host.splits, [&](const auto& split) { return split->number == closed; });
    if (found == host.splits.end())
        return std::nullopt;
    SplitPane& pane = **found;
    ::kill(pane.child, SIGHUP);
    ::close(pane.master);
    int status = 0;
    ::waitpid(pane.child, &status, 0);
    host.note("closed " + std::to_string(closed));
    host.splits.erase(found);
    if (host.focusedPane == closed)
        host.focusedPane = static_cast<std::uint32_t>(paneIdentity.low);
    if (host.zoomedPane == closed)
        host.zoomedPane = 0;
    structureChanged(host);
    return object({{"pane", text(objectText("pane", closed))}, {"sessionsEnded", number(1)}});
}

std::optional<Value> zoom(Host& host, const Value& params)
{
    const std::uint32_t pane = paneParameter(params);
    const Value* state = Codec::JSON::findMember(params, "state");
    if (!paneExists(host, pane) || !state || state->type != Type::String)
        return std::nullopt;
    host.zoomedPane = state->text == "zoomed" && !host.splits.empty() ? pane : 0;
    structureChanged(host);
    return object({{"pane", text(objectText("pane", pane))}, {"state", text(state->text)}});
}

std::optional<Value> focus(Host& host, const Value& params)
{
    const std::uint32_t pane = paneParameter(params);
    if (!paneExists(host, pane))
        return std::nullopt;
    host.focusedPane = pane;
    structureChanged(host);
    return object({{"window", text("window:1")}, {"pane", text(objectText("pane", pane))}});
}

void call(Host& host, Client& client, std::span<const std::uint8_t> body)
{
    bool ok = false;
    const Value request = Codec::JSON::parse({reinterpret_cast<const char*>(body.data()), body.size()}, ok);
    const Value* id = ok ? Codec::JSON::findMember(request, "id") : nullptr;
    const Value* method = ok ? Codec::JSON::findMember(request, "method") : nullptr;
    const Value* params = ok ? Codec::JSON::findMember(request, "params") : nullptr;
    if (!id || !method || method->type != Type::String || !params)
        return;
    host.note("call " + method->text);
    const std::map<std::string, std::optional<Value> (*)(Host&, const Value&)> structureMethods {
        {"workspace.split", split}, {"workspace.closePane", closePane}, {"pane.zoom", zoom}, {"pane.focus", focus}};
    if (const auto handler = structureMethods.find(method->text); handler != structureMethods.end()) {
        std::optional<Value> result = handler->second(host, *params);
        if (result)
            answer(client, *id, std::move(result));
        else
            answer(client, *id, std::nullopt, object({{"code", number(-32602)}, {"message", text("Invalid params")}}));
    } else if (method->text == "consent.respond") {
        const Value* request = Codec::JSON::findMember(*params, "request");
        const Value* kind = Codec::JSON::findMember(*params, "kind");
        const Value* decision = Codec::JSON::findMember(*params, "decision");
        if (request && request->type == Type::Number && kind && kind->type == Type::String && decision
            && decision->type == Type::String)
            host.note("consent " + kind->text + " " + std::to_string(static_cast<std::uint64_t>(request->number)) + " "
                      + decision->text);
        answer(client, *id, object({}));
    } else if (method->text == "host.sessions.unsubscribe")
        answer(client, *id, object({}));
    else if (method->text == "file.read")
        answer(client, *id, fileRead(*params));
    else if (method->text == "host.sessions.subscribe")
        answer(client, *id, subscribe(host, client));
    else if (method->text == "paste.push" && !host.filePaste) {
        const Value* name = Codec::JSON::findMember(*params, "text");
        host.filePaste = FilePaste {&client, *id, paneParameter(*params),
                                    name && name->type == Type::String ? name->text : std::string {}, {}};
    }
    else
        answer(client, *id, std::nullopt, object({{"code", number(-32601)}, {"message", text("Method not found")}}));
}

// A piece of the pasted file's upload; the last lands the file in the host's directory and answers the
// call with where. False when the chunk is not the paste's.
bool pasteChunk(Host& host, Client& client, std::span<const std::uint8_t> body)
{
    const std::optional<Sync::BulkChunk> chunk = Sync::decodeBulkChunk(body);
    if (!chunk || !host.filePaste || host.filePaste->client != &client || (host.ask && chunk->transferId == host.ask->transfer))
        return false;
    FilePaste& paste = *host.filePaste;
    paste.bytes.insert(paste.bytes.end(), chunk->data.begin(), chunk->data.end());
    if (!chunk->last)
        return true;
    const std::string leaf = paste.name.substr(paste.name.find_last_of('/') + 1);
    char directory[4096];
    const std::string path = std::string(::getcwd(directory, sizeof directory) ? directory : ".") + "/pasted-" + leaf;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(paste.bytes.data()), static_cast<std::streamsize>(paste.bytes.size()));
    // The file is whole on disk before anyone is told it landed: whoever reads the note may open it at once.
    out.close();
    const bool landed = !leaf.empty() && out.good();
    host.note("paste file " + leaf + " " + std::to_string(paste.bytes.size()) + (landed ? " landed" : " failed"));
    answer(client, paste.id, object({{"pane", number(paste.pane)}, {"path", text(path)},
                                     {"status", text(landed ? "landed" : "io-error")}}));
    host.filePaste.reset();
    return true;
}

} // namespace Calls

// Raw input for a split pane: written once, in number order, to its program.
void splitInput(Host& host, Client& client, std::uint32_t channel, std::uint64_t number, std::span<const std::uint8_t> bytes)
{
    const auto found = std::ranges::find_if(host.splits, [&](const auto& split) { return split->channel == channel; });
    if (found == host.splits.end())
        return;
    SplitPane& pane = **found;
    if (number > pane.written) {
        host.note("input " + std::to_string(number) + " raw " + std::to_string(bytes.size()) + " pane "
                  + std::to_string(pane.number));
        writeAll(pane.master, bytes);
        pane.written = number;
    }
    send(client, Sync::HostKind::receipt, channel, Sync::ReceiptMessage {pane.written, 0, {}});
}

// What a split pane's program wrote since it was last read; an ended program's PTY is left alone.
void readSplit(SplitPane& pane)
{
    char buffer[65536];
    const ssize_t n = ::read(pane.master, buffer, sizeof(buffer));
    if (n > 0) {
        pane.terminal->feed({buffer, static_cast<std::size_t>(n)});
        pane.terminal->replies();
        pane.changed = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(pane.master);
        pane.master = -1;
    }
}

// Each split pane's screen, whole, to every client that has not seen its latest picture.
void sendSplitScreens(Host& host)
{
    for (const auto& split : host.splits) {
        SplitPane& pane = *split;
        const auto behind = [&](const Client& client) {
            const auto sent = client.splitPictures.find(pane.channel);
            return client.opened && !client.silent && client.descriptor >= 0
                && (sent == client.splitPictures.end() || sent->second != pane.picture || pane.changed);
        };
        if (!std::ranges::any_of(host.clients, [&](const auto& client) { return behind(*client); }))
            continue;
        if (pane.changed || pane.picture == 0) {
            if (!pane.publisher.capture(**pane.terminal))
                continue;
            ++pane.picture;
            pane.changed = false;
        }
        Bytes checkpoint;
        Sync::AttachmentBaseline baseline;
        if (!pane.publisher.checkpoint(**pane.terminal, 0, checkpoint, baseline))
            continue;
        for (auto& client : host.clients) {
            if (!behind(*client))
                continue;
            const std::uint32_t transfer = client->nextTransfer++;
            sendTransfer(*client, transfer, checkpoint);
            send(*client, Sync::HostKind::picture, pane.channel, Sync::PictureMessage {pane.picture, transfer});
            client->splitPictures[pane.channel] = pane.picture;
        }
    }
}

void clientFrame(Host& host, Client& client, std::uint8_t kind, std::uint32_t channel, std::span<const std::uint8_t> body)
{
    Sync::WireReader reader(body);
    switch (kind) {
    case 5: // a probe: its value comes back
        append(client.out, Sync::HostKind::probeAnswer, 0, body);
        return;
    case 9: // a chunk of a clipboard reply or of a pasted file
        if (!Calls::pasteChunk(host, client, body))
            clipboardReply(host, client, body);
        return;
    case 10:
        host.note("bye " + std::to_string(body.empty() ? 0 : body[0]));
        ::close(client.descriptor);
        client.descriptor = -1;
        return;
    case 13: // a JSON-RPC call
        Calls::call(host, client, body);
        return;
    case 34: // a resync: the client starts over from a whole picture
        host.note("resync " + std::to_string(body.empty() ? 0 : body[0]));
        if (channel == paneChannel)
            client.wantsPicture = true;
        else
            client.splitPictures.erase(channel);
        return;
    case 69: { // Raw
        const std::uint64_t number = reader.u64();
        const std::uint64_t length = reader.varint();
        if (!reader.ok || reader.remaining() != length)
            return;
        if (channel != paneChannel) {
            splitInput(host, client, channel, number, body.subspan(static_cast<std::size_t>(reader.position)));
            return;
        }
        if (number > host.written) {
            // Logged first: a test that sees the program's answer to the input finds its line.
            host.note("input " + std::to_string(number) + " raw " + std::to_string(length));
            writeAll(host.master, body.subspan(static_cast<std::size_t>(reader.position)));
            host.written = number;
        }
        receipt(host, client);
        return;
    }
    case 67: { // Paste
        const std::uint64_t number = reader.u64();
        const std::uint64_t offset = reader.u64();
        const bool last = reader.boolean();
        const std::string_view piece = reader.utf8(1u << 20);
        if (!reader.ok || channel != paneChannel)
            return;
        if (piece.size() > pastePieceLimit)
            host.note("paste piece over the limit " + std::to_string(piece.size()));
        std::uint64_t& done = host.pastes[number];
        if (number > host.written && offset == done) {
            if (last)
                host.note("input " + std::to_string(number) + " paste " + std::to_string(done + piece.size()));
            writeAll(host.master, {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
            done += piece.size();
            if (last)
                host.written = number;
        }
        send(client, Sync::HostKind::pasteAck, paneChannel, Sync::PasteAckMessage {number, offset + piece.size()});
        if (last)
            receipt(host, client);
        return;
    }
    case 11: { // the pane's typography: its generation, cell size and face count
        const std::uint64_t generation = reader.u64();
        const std::uint16_t cellWidth = reader.u16(), cellHeight = reader.u16();
        for (int skipped = 0; skipped < 3; ++skipped)
            reader.u16();
        for (int skipped = 0; skipped < 3; ++skipped)
            reader.u8();
        const std::uint8_t faces = reader.u8();
        if (reader.ok && generation != 0)
            host.note("typography " + std::to_string(channel) + " " + std::to_string(cellWidth) + " "
                      + std::to_string(cellHeight) + " faces " + std::to_string(faces));
        return;
    }
    case 18: { // the proportional faces: their cell advance and the body's size
        const std::uint32_t advance = reader.u32();
        if (reader.ok)
            host.note("proportional faces " + std::to_string(advance) + " " + std::to_string(body.size()));
        return;
    }
    case 75: // an ImageWant
        if (answerImageWant(*host.terminal, paneChannel, body, client.nextTransfer, client.out))
            host.note("image want");
        return;
    case 3: { // Facts: the client's screen size becomes the first pane's PTY's and terminal's; facts
              // naming a split pane's channel size that pane
        const std::optional<Sync::Facts> facts = Sync::decodeFacts(body);
        if (!facts)
            return;
        const std::uint16_t wide = facts->screenValues[0], high = facts->screenValues[1];
        const auto split = std::ranges::find_if(host.splits, [&](const auto& pane) { return pane->channel == facts->screenWord; });
        if (facts->screenWord != 0 && split == host.splits.end())
            return;
        Terminal& terminal = facts->screenWord != 0 ? **(*split)->terminal : *host.terminal;
        if (wide == 0 || high == 0 || (wide == terminal.columns && high == terminal.rows))
            return;
        const winsize size {high, wide, 0, 0};
        ::ioctl(facts->screenWord != 0 ? (*split)->master : host.master, TIOCSWINSZ, &size);
        resize(terminal, high, wide, Modes::ReflowMode::keepLines, Modes::AnchorMode::plain,
               Modes::ResizeUrgency::complete);
        (facts->screenWord != 0 ? (*split)->changed : host.changed) = true;
        host.note(facts->screenWord != 0 ? "pane facts " + std::to_string(facts->screenWord) + " " + std::to_string(wide)
                                               + " " + std::to_string(high)
                                         : "facts " + std::to_string(wide) + " " + std::to_string(high));
        return;
    }
    default: return; // acknowledgements, views and the rest change nothing here
    }
}

void readClient(Host& host, Client& client)
{
    std::uint8_t buffer[65536];
    const ssize_t n = ::recv(client.descriptor, buffer, sizeof(buffer), 0);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(client.descriptor);
            client.descriptor = -1;
        }
        return;
    }
    client.in.insert(client.in.end(), buffer, buffer + n);
    if (!client.opened && !readPreamble(host, client))
        return;
    std::size_t at = 0;
    while (client.descriptor >= 0) {
        const std::span<const std::uint8_t> rest = std::span(client.in).subspan(at);
        Sync::SizedFrameHeader header;
        Sync::EnvelopeError error {};
        const Sync::FrameRead read = Sync::readSizedFrameHeader(rest.first(std::min<std::size_t>(rest.size(), 9)), header, error);
        if (read == Sync::FrameRead::invalid) {
            host.note("unreadable frame");
            ::close(client.descriptor);
            client.descriptor = -1;
            return;
        }
        const std::uint64_t size = header.headerSize + header.header.payloadLength;
        if (read == Sync::FrameRead::needMore || size > rest.size())
            break;
        clientFrame(host, client, static_cast<std::uint8_t>(header.header.kind), header.header.channel,
                    rest.subspan(header.headerSize, header.header.payloadLength));
        at += size;
    }
    if (client.descriptor >= 0)
        client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(at));
}

int listenOn(const std::string& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(descriptor, 8) != 0)
        return -1;
    return descriptor;
}

void command(Host& host, const std::string& line)
{
    host.note("command " + line);
    if (line == "silent") {
        for (auto& client : host.clients)
            client->silent = true;
    } else if (line.starts_with("close ")) {
        const auto reason = static_cast<std::uint8_t>(std::stoi(line.substr(6)));
        for (auto& client : host.clients) {
            if (client->silent || client->descriptor < 0)
                continue;
            send(*client, Sync::HostKind::closing, 0, Sync::ClosingMessage {reason, std::nullopt, {}});
            writeAll(client->descriptor, client->out);
            ::close(client->descriptor);
            client->descriptor = -1;
        }
    } else if (line.starts_with("hostile ")) {
        // Frames no host may send: an unknown kind, a cut-short picture, a receipt on an unbound channel.
        const std::string mode = line.substr(8);
        for (auto& client : host.clients) {
            if (!client->opened || client->silent || client->descriptor < 0)
                continue;
            if (mode == "kind")
                append(client->out, 20, 0, {});
            else if (mode == "picture")
                append(client->out, Sync::HostKind::picture, paneChannel, Bytes {1, 0, 0, 0, 0});
            else if (mode == "receipt")
                send(*client, Sync::HostKind::receipt, paneChannel + 1, Sync::ReceiptMessage {1, 0, {}});
            else if (mode == "update-base" || mode == "update-broken") {
                // An update against a picture the client never had, or one whose changes are damaged.
                const bool base = mode == "update-base";
                Bytes body;
                Sync::encodeUpdateHead(body, client->shownPicture + 2, client->shownPicture + (base ? 1 : 0));
                body.insert(body.end(), {1, 2, 3});
                append(client->out, Sync::HostKind::update, paneChannel, body);
            }
        }
    } else if (line == "restart") {
        // Gone and back on the same path: a new socket file replaces the old one (bound beside it first,
        // so that it cannot take the old file's inode), and then every connection ends: a client that
        // comes back at once finds the new host already there. What a restarted host knew of its
        // clients' input is gone too.
        const int fresh = listenOn(host.socketPath + ".new");
        if (fresh < 0 || ::rename((host.socketPath + ".new").c_str(), host.socketPath.c_str()) != 0) {
            host.note("restart failed");
            return;
        }
        for (auto& client : host.clients) {
            ::close(client->descriptor);
            client->descriptor = -1;
        }
        ::close(host.listener);
        host.listener = fresh;
        host.written = 0;
        host.pastes.clear();
        host.note("restarted");
    } else if (line.starts_with("consent ")) {
        Sync::ConsentQuestion question;
        question.first = ++host.consentRequests;
        question.second = 1;
        question.name = line.substr(8);
        Bytes body {4};
        const Bytes asked = ProtocolTest::consentQuestionBytes(question);
        body.insert(body.end(), asked.begin(), asked.end());
        for (auto& client : host.clients)
            if (client->opened && !client->silent && client->descriptor >= 0)
                append(client->out, Sync::HostKind::notice, 0, body);
    } else if (line == "quit") {
        host.quit = true;
    }
}

int run(int argc, char** argv)
{
    std::string socketPath, logPath;
    std::optional<std::string> splitCommand;
    std::vector<char*> program;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--socket" && i + 1 < argc)
            socketPath = argv[++i];
        else if (word == "--log" && i + 1 < argc)
            logPath = argv[++i];
        else if (word == "--split" && i + 1 < argc)
            splitCommand = argv[++i];
        else if (word == "--") {
            program.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    if (socketPath.empty() || logPath.empty() || program.empty()) {
        std::fprintf(stderr, "usage: halcyrune_loopback_host --socket PATH --log FILE -- PROGRAM...\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Host host;
    host.log.open(logPath, std::ios::app);
    host.socketPath = socketPath;
    host.program.assign(program.begin(), program.end());
    if (splitCommand)
        host.splitProgram = {"sh", "-c", *splitCommand};
    else
        host.splitProgram.assign(program.begin(), program.end());
    host.listener = listenOn(socketPath);
    installClient(*host.terminal, &host.clipboard);
    host.terminal->clipboardPolicy.osc52ReadPolicy = VT::ClipboardReadPolicy::allow;
    if (host.listener < 0) {
        std::perror("listen");
        return 1;
    }
    winsize size {rows, columns, 0, 0};
    host.child = ::forkpty(&host.master, nullptr, nullptr, &size);
    if (host.child == 0) {
        program.push_back(nullptr);
        ::setenv("TERM", "xterm-256color", 1);
        ::execvp(program[0], program.data());
        ::_exit(127);
    }
    ::fcntl(host.master, F_SETFL, ::fcntl(host.master, F_GETFL) | O_NONBLOCK);
    host.note("ready");

    std::string stdinLine;
    bool stdinOpen = true;
    while (!host.quit) {
        std::vector<pollfd> polls {{host.listener, POLLIN, 0}, {host.master, POLLIN, 0}, {0, POLLIN, 0}};
        if (!stdinOpen)
            polls[2].fd = -1;
        for (auto& client : host.clients)
            polls.push_back({client->silent ? -1 : client->descriptor,
                             static_cast<short>(POLLIN | (client->out.empty() ? 0 : POLLOUT)), 0});
        const std::size_t clientPolls = host.clients.size();
        for (const auto& split : host.splits)
            polls.push_back({split->master, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 20) < 0 && errno != EINTR)
            break;
        if (polls[0].revents & POLLIN) {
            const int accepted = ::accept4(host.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted >= 0) {
                auto client = std::make_unique<Client>();
                client->descriptor = accepted;
                client->keying.resize(32);
                if (::getrandom(client->keying.data(), client->keying.size(), 0) != 32)
                    return 1;
                client->out = client->keying;
                host.clients.push_back(std::move(client));
            }
        }
        if (polls[1].revents & (POLLIN | POLLHUP)) {
            char buffer[65536];
            const ssize_t n = ::read(host.master, buffer, sizeof(buffer));
            if (n > 0) {
                host.terminal.feed({buffer, static_cast<std::size_t>(n)});
                host.terminal.replies(); // the program's queries go unanswered, as before
                takeEffects(host);
                host.changed = true;
            }
        }
        if (polls[2].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t n = ::read(0, buffer, sizeof(buffer));
            if (n <= 0) {
                stdinOpen = false;
                host.quit = true; // whoever started the host is gone
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    stdinLine.push_back(buffer[i]);
                    continue;
                }
                command(host, stdinLine);
                stdinLine.clear();
            }
        }
        for (std::size_t i = 0; i < host.splits.size(); ++i)
            if (polls[3 + clientPolls + i].revents & (POLLIN | POLLHUP))
                readSplit(*host.splits[i]);
        for (std::size_t i = 3; i < 3 + clientPolls; ++i) {
            Client& client = *host.clients[i - 3];
            if (client.descriptor >= 0 && !client.silent && (polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                readClient(host, client);
        }
        std::erase_if(host.clients, [&](const auto& client) {
            if (client->descriptor >= 0)
                return false;
            if (host.ask && host.ask->client == client.get())
                host.ask.reset(); // asked again of another client
            if (host.filePaste && host.filePaste->client == client.get())
                host.filePaste.reset();
            return true;
        });

        // Every open client sees each change of the screen, and the history rows it pushed out first.
        const auto wants = [&](const Client& client) {
            return client.opened && !client.silent && (client.wantsPicture || host.changed);
        };
        if (std::ranges::any_of(host.clients, [&](const auto& client) { return wants(*client); })
            && host.publisher.capture(*host.terminal)) {
            ++host.picture;
            std::optional<std::pair<Bytes, Sync::AttachmentBaseline>> picture;
            for (auto& client : host.clients)
                if (wants(*client)) {
                    sendHistory(host, *client);
                    sendScreen(host, *client, picture);
                    if (const auto listed = sendImages(*host.terminal, paneChannel, client->sentImages, client->out))
                        host.note("images " + std::to_string(*listed));
                }
            host.changed = false;
        }
        // Effects go to the clients open when they are made; made while none is, to the first one to open.
        bool sent = false;
        for (auto& client : host.clients)
            if (client->opened && !client->silent && client->descriptor >= 0) {
                for (const HostEffect& effect : host.effects)
                    sendEffect(*client, effect);
                sent = true;
            }
        if (sent)
            host.effects.clear();
        sendSplitScreens(host);
        askForClipboard(host);
        for (auto& client : host.clients) {
            if (client->silent || client->out.empty())
                continue;
            const ssize_t n = ::send(client->descriptor, client->out.data(), client->out.size(), MSG_NOSIGNAL);
            if (n > 0)
                client->out.erase(client->out.begin(), client->out.begin() + n);
        }
    }
    ::kill(host.child, SIGHUP);
    for (const auto& split : host.splits)
        ::kill(split->child, SIGHUP);
    ::unlink(socketPath.c_str());
    return 0;
}

} // namespace Halcyrune::LoopbackHost

int main(int argc, char** argv) { return Halcyrune::LoopbackHost::run(argc, argv); }
