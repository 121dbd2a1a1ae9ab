// The paste-source call: placed for a pasted file, its upload in paced chunks from the pump, the posted
// step that wakes the pump again, and the host's answer matched to the call and reported to the core
// that asked.

#include "protocol/RemoteSession.h"

#include "codec/FastUTF8.h"
#include "codec/JSON.h"
#include "protocol/CallAnswerChecks.h"
#include "protocol/CallTexts.h"

#include <algorithm>

namespace Halcyrune::Session {

namespace {

// The position of a word is the status the listener gets, from 0 for "landed" to 4 for "busy", so
// reordering changes the reports.
constexpr std::string_view pasteStatusWords[] = {"landed", "too-large", "io-error", "unsupported", "busy"};
// The same number as "io-error", so the listener can't tell an unreadable answer from that
// failure.
constexpr std::uint8_t pasteUnreadable = 2;
constexpr std::size_t pasteChunkLimit = 65486;
// Added to a chunk's size when the channel's room is judged: a full chunk needs 65486 + 63 = 65549
// bytes free.
constexpr std::int64_t pasteChunkOverhead = 63;
// The uploads of pasted files, apart from the transfers the host numbers.
constexpr std::uint32_t firstPasteTransfer = 0x20000000;

// The status and path of a successful answer that fits the call; none for anything else.
std::optional<PasteReport> readPasteResult(const Codec::JSON::Value& root, std::uint32_t pane)
{
    using Codec::JSON::Type;
    namespace Checks = CallAnswerChecks;
    if (Checks::findMember(root, "error"))
        return std::nullopt;
    const Codec::JSON::Value* result = Checks::findMember(root, "result");
    if (!result || !Checks::hasExactly(*result, {"pane", "path", "status"}))
        return std::nullopt;
    const Codec::JSON::Value* path = Checks::findMember(*result, "path");
    const Codec::JSON::Value* status = Checks::findMember(*result, "status");
    // Passing the pane as both bounds accepts only that exact number.
    if (pane == 0 || !Checks::isIntegral(Checks::findMember(*result, "pane"), pane, pane))
        return std::nullopt;
    if (path->type != Type::String || path->text.size() >= 65536
        || !Codec::FastUTF8::validate(path->text.data(), path->text.size()) || status->type != Type::String)
        return std::nullopt;
    const auto word = std::ranges::find(pasteStatusWords, std::string_view(status->text));
    if (word == std::end(pasteStatusWords))
        return std::nullopt;
    // The 0 is only a filler: the caller keeps its own paste number and takes just status and
    // text.
    return PasteReport {0, static_cast<std::uint8_t>(word - std::begin(pasteStatusWords)), path->text};
}

} // namespace

bool RemoteSessionCore::pasteFile(std::uint32_t pasteNumber, const std::string& name, std::vector<std::uint8_t> bytes)
{
    // The call is kept in the holder, so cores sharing a connection have one paste between them.
    RemoteSessionCore& holder = holdingCore();
    const std::uint32_t hostPane = holder.syncCore->paneHandle(paneKey);
    if (stopped || !live || !holder.live || holder.pasteCall || hostPane == 0 || pasteNumber == 0 || bytes.empty()
        || !holder.activeConnection())
        return false;
    // Pane key 7 and paste 3 give "halcyrune.paste.7.3", the id the answer must repeat.
    const std::string id = "halcyrune.paste." + std::to_string(paneKey) + "." + std::to_string(pasteNumber);
    namespace Texts = Protocol::CallTexts;
    Codec::JSON::Value params = Texts::object();
    params.members.emplace_back("pane", Texts::number(hostPane));
    params.members.emplace_back("text", Texts::text(name));
    if (!holder.syncCore->call(Codec::JSON::serialize(Texts::call(id, "paste.push", std::move(params)))))
        return false;
    PasteCall call;
    call.asker = LifetimeRef(lifetime);
    call.session = paneKey;
    // This is the asking core's own counter, not the holder's; the answer is reported only if it
    // is still the same.
    call.channelCount = channelCounter;
    call.pane = hostPane;
    call.pasteNumber = pasteNumber;
    call.callId = id;
    // The mask keeps the sum between 0x20000000 and 0x2FFFFFFF; paste 5 becomes 0x20000005.
    call.transferId = firstPasteTransfer + (pasteNumber & 0xFFFFFFF);
    call.bytes = std::move(bytes);
    // Stored before the flush, so that the pump finds the upload to serve.
    holder.pasteCall = std::move(call);
    holder.flushScreen();
    return true;
}

// An answer with another id leaves the call waiting. A matching one ends it whatever it says,
// along with any bytes not yet sent.
void RemoteSessionCore::receivePasteAnswer(std::string_view text)
{
    using Codec::JSON::Type;
    if (!pasteCall)
        return;
    bool ok = false;
    const Codec::JSON::Value root = Codec::JSON::parse(text, ok);
    const Codec::JSON::Value* id = ok && root.type == Type::Object ? CallAnswerChecks::findMember(root, "id") : nullptr;
    if (!id || id->type != Type::String || id->text != pasteCall->callId)
        return;

    // The failure status stands unless the whole answer proves readable.
    PasteReport report {pasteCall->pasteNumber, pasteUnreadable, {}};
    const Codec::JSON::Value* version = CallAnswerChecks::findMember(root, "jsonrpc");
    if (root.members.size() == 3 && version && version->type == Type::String && version->text == "2.0")
        if (std::optional<PasteReport> read = readPasteResult(root, pasteCall->pane)) {
            report.status = read->status;
            report.text = std::move(read->text);
        }

    // The call is taken out before the listener runs, because pasteFile refuses while one is held.
    const PasteCall call = std::move(*pasteCall);
    pasteCall.reset();
    RemoteSessionCore* asker = call.asker.core();
    // The report is dropped if the asker is gone, has stopped, uses another channel or its pane
    // now has a different host handle.
    if (!asker || asker->stopped || !asker->live || asker->paneKey != call.session
        || asker->channelCounter != call.channelCount || syncCore->paneHandle(call.session) != call.pane)
        return;
    asker->listener->pasteSourceEnded(report);
}

// Sends at most one chunk a run, so a large file doesn't fill the channel's queue at once.
void RemoteSessionCore::sendPasteChunk()
{
    if (!pasteCall || !channel)
        return;
    PasteCall& call = *pasteCall;
    // Capping sent at the size keeps the unsigned subtraction from wrapping.
    const std::size_t left = call.bytes.size() - std::min(call.sent, call.bytes.size());
    const std::size_t size = std::min(left, pasteChunkLimit);
    const std::int64_t limit = channel->sendLimit();
    // A negative limit means no bound. Otherwise the chunk goes whole or waits: with a limit of
    // 100000 and 40000 queued, a full chunk waits but a final one of 1000 bytes, needing 1063,
    // goes.
    if (size > 0 && (limit < 0 || limit - channel->queuedBytes() >= static_cast<std::int64_t>(size) + pasteChunkOverhead)) {
        Protocol::Sync::BulkChunk chunk;
        chunk.transferId = call.transferId;
        chunk.index = call.chunkIndex;
        // A file of 100000 bytes goes as chunk 0 with 65486 bytes and chunk 1 with 34514, marked
        // last.
        chunk.last = size == left;
        chunk.data.assign(call.bytes.begin() + static_cast<std::ptrdiff_t>(call.sent),
                          call.bytes.begin() + static_cast<std::ptrdiff_t>(call.sent + size));
        // Progress moves only when the chunk is accepted; a refused one is built again from the
        // same offset and index.
        if (syncCore->sendControlUploadChunk(chunk)) {
            call.sent += size;
            ++call.chunkIndex;
        }
    }
    if (call.sent < call.bytes.size() && !pasteSourcePosted)
        postPasteSource();
}

void RemoteSessionCore::postPasteSource()
{
    pasteSourcePosted = true;
    // The step holds the lifetime block rather than this, since the core may be destroyed before
    // it runs; the mark stops it once the generation has changed.
    scheduler->post(PostedWork([alive = LifetimeRef(lifetime), mark = generation.load()] {
                        RemoteSessionCore* core = alive.core();
                        if (!core || core->stopped || core->generation.load() != mark)
                            return;
                        // Cleared before the pump runs, so that the pump can post the next step.
                        core->pasteSourcePosted = false;
                        core->flushScreen();
                    }),
                    0.01);
}

} // namespace Halcyrune::Session
