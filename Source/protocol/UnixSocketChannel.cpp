/*
 * Carries a session over a local stream socket and reports each connection attempt through the
 * scheduler. The services open a non-blocking socket and post the channel, or null, to the
 * outcome. The channel then gathers the host's keying bytes in readReady, puts its preamble at the
 * head of the outgoing queue and passes later bytes to the receiver. Writes made earlier wait in
 * that same queue, which flush drains as far as the socket allows. A receiver may destroy the
 * channel during a callback, so readReady watches a shared flag that outlives the object.
 */
#include "protocol/UnixSocketChannel.h"

#include "codec/SHA256.h"
#include "protocol/Preamble.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Halcyrune::Transport {

std::unique_ptr<UnixSocketChannel> UnixSocketChannel::open(const std::string& path, PreambleMaker preamble,
                                                           std::string& failure)
{
    sockaddr_un address {};
    // The strict bound keeps a zero byte after the path: in a 108-byte sun_path, the longest
    // accepted path has 107 bytes, and the zeroed struct supplies the terminator.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        failure = "The host’s socket path is too long.";
        return nullptr;
    }
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        failure = "Halcyrune couldn’t make a socket: " + std::string(std::strerror(errno));
        return nullptr;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        && errno != EINPROGRESS) {
        // No host listening (no socket there, or nobody accepting on it) is no failure of ours: the
        // caller just finds no connection and tries again later.
        if (errno != ENOENT && errno != ECONNREFUSED)
            failure = "The host’s socket didn’t answer: " + std::string(std::strerror(errno));
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<UnixSocketChannel>(new UnixSocketChannel(descriptor, path, std::move(preamble)));
}

UnixSocketChannel::UnixSocketChannel(int descriptor, std::string path, PreambleMaker preamble)
    : m_descriptor(descriptor), m_path(std::move(path)), m_preamble(std::move(preamble))
{
}

UnixSocketChannel::~UnixSocketChannel()
{
    *m_alive = false;
    // close() sets the descriptor to -1, so a channel that was already closed does not close the
    // number again, which by then may belong to another file.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool UnixSocketChannel::start(Receiver& receiver)
{
    // The receiver is borrowed, not owned, so it must stay valid while readReady can still run.
    m_receiver = &receiver;
    return m_descriptor >= 0;
}

std::optional<std::array<std::uint8_t, 32>> UnixSocketChannel::exportKeying(std::string_view label) const
{
    if (m_keying.size() != hostKeyingBytes)
        return std::nullopt;
    return Crypto::hmacSHA256(m_keying, std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
}

void UnixSocketChannel::write(const std::uint8_t* bytes, std::size_t length)
{
    if (m_descriptor < 0 || length == 0)
        return;
    m_outgoing.insert(m_outgoing.end(), bytes, bytes + length);
    flush();
}

void UnixSocketChannel::flush()
{
    if (!m_preambleSent)
        return; // everything waits behind the preamble
    while (!m_outgoing.empty() && m_descriptor >= 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the process.
        const ssize_t sent = ::send(m_descriptor, m_outgoing.data(), m_outgoing.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN waits for writeReady; a broken socket shows as the read's end
        }
        // A send may take only part of the queue: if 300 of 1000 bytes go out, the other 700 move
        // to the front and the loop tries again.
        m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + sent);
    }
}

void UnixSocketChannel::writeReady() { flush(); }

void UnixSocketChannel::fail()
{
    if (m_ended)
        return;
    // Set before the callback so that ended() is delivered at most once. The callback comes last
    // because it may destroy this channel.
    m_ended = true;
    if (m_receiver)
        m_receiver->ended();
}

void UnixSocketChannel::readReady()
{
    // A local copy keeps the flag readable after the channel is gone. The loop tests it before any
    // member, since received() may have destroyed the object in the previous pass.
    const std::shared_ptr<bool> alive = m_alive;
    std::uint8_t buffer[65536];
    while (*alive && m_descriptor >= 0 && !m_ended) {
        const ssize_t count = ::recv(m_descriptor, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Zero means the host closed its end; other errors are treated the same way. Nothing may
        // touch a member after fail().
        if (count <= 0) {
            fail();
            return;
        }
        std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(count));
        if (!m_preambleSent) {
            // Keying bytes can arrive split or joined with session data. With 20 bytes held and 20
            // more read, 12 complete the key and the remaining 8 go on to the receiver below.
            const std::size_t take = std::min(bytes.size(), hostKeyingBytes - m_keying.size());
            m_keying.insert(m_keying.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (m_keying.size() < hostKeyingBytes)
                continue;
            std::vector<std::uint8_t> preamble;
            if (m_preamble)
                preamble = m_preamble(*this);
            else
                Protocol::Sync::encodePreamble(preamble, Protocol::Sync::TokenPreamble {});
            // Inserted at the front because write() may already have queued bytes, and the host
            // must see the preamble before them. The flag is set afterwards, since flush sends
            // nothing until it holds.
            m_outgoing.insert(m_outgoing.begin(), preamble.begin(), preamble.end());
            m_preambleSent = true;
            flush();
        }
        if (!bytes.empty() && m_receiver)
            m_receiver->received(bytes);
    }
}

void UnixSocketChannel::close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    // The -1 stops later reads and writes, and clearing the queue makes wantsWrite false. The
    // receiver is not told, as ended() is only for an end that a read discovers.
    m_descriptor = -1;
    m_outgoing.clear();
}

UnixSocketServices::UnixSocketServices(std::string path, Session::WorkScheduler& scheduler)
    : m_path(std::move(path)), m_scheduler(&scheduler)
{
}

std::optional<SocketFileIdentity> socketFileIdentity(const std::string& path)
{
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0)
        return std::nullopt;
    return SocketFileIdentity {static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

// The QUIC choice has no meaning here. An empty maker makes the channel send the empty-token
// preamble.
void UnixSocketServices::connect(bool, Session::ConnectOutcome outcome) { deliver({}, std::move(outcome), false); }

void UnixSocketServices::connectResuming(Session::ResumeRequest request, Session::ConnectOutcome outcome)
{
    auto shared = std::make_shared<Session::ResumeRequest>(std::move(request));
    deliver(
        [shared](const UnixSocketChannel& channel) {
            // The channel calls the maker only after all its keying bytes are in, so the key is
            // available by then.
            const std::optional<std::array<std::uint8_t, 32>> keying = channel.exportKeying(shared->exporterLabel);
            return keying ? shared->keyFunction(*keying) : std::vector<std::uint8_t> {};
        },
        std::move(outcome), true);
}

void UnixSocketServices::deliver(UnixSocketChannel::PreambleMaker preamble, Session::ConnectOutcome outcome,
                                 bool resuming)
{
    std::string failure;
    const std::optional<SocketFileIdentity> file = socketFileIdentity(m_path);
    std::unique_ptr<UnixSocketChannel> made;
    // Only a resume compares files, and only when both identities are known. If inode 10 was
    // remembered and the path now names inode 11 on the same device, no connection is tried. A
    // plain connect skips this and records the new file on success.
    if (resuming && file && m_hostFile && *file != *m_hostFile) {
        m_failure = Session::ConnectFailure {Session::ConnectFailureKind::hostRestarted, "The host’s socket was made anew."};
    } else {
        made = UnixSocketChannel::open(m_path, std::move(preamble), failure);
        if (made) {
            m_failure.reset();
            m_hostFile = file;
        } else if (failure.empty()) {
            // No socket, or nobody listening on it: no connection yet, which is not a failure.
            m_failure.reset();
        } else {
            // The remembered file is left alone when opening fails, so a later resume is still
            // compared with the host last reached.
            m_failure = Session::ConnectFailure {Session::ConnectFailureKind::transient, failure};
        }
    }
    // The pair holds a move-only channel, so sharing it keeps the lambda copyable. If the work is
    // dropped without running, the channel is destroyed with it.
    auto handoff = std::make_shared<std::pair<Session::ConnectOutcome, std::unique_ptr<UnixSocketChannel>>>(
        std::move(outcome), std::move(made));
    // Posted even for a failure, so the outcome never runs inside the connect call, and m_failure
    // is already up to date when it does run.
    m_scheduler->post(Session::PostedWork([handoff] { handoff->first(std::move(handoff->second), false); }), 0.0);
}

} // namespace Halcyrune::Transport
