#pragma once

// A transport channel over a Unix stream socket to a host on this machine, and the session services
// that make one. The host writes 32 random bytes first on every connection; the channel keys its
// exported material with them (HMAC-SHA256 of the label), so a resume proof is bound to this one
// connection. Only then does it send its preamble, a resume proof or an empty token, and hand
// everything after those bytes to the receiver. It never blocks and starts no thread: whoever polls
// the descriptor calls readReady, and writeReady while wantsWrite holds.

#include "protocol/RemoteSession.h"
#include "protocol/Transport.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Transport {

inline constexpr std::size_t hostKeyingBytes = 32;

class UnixSocketChannel : public Channel {
public:
    // Given the channel once the host's 32 bytes arrived: the preamble to send. None: an empty token.
    using PreambleMaker = std::function<std::vector<std::uint8_t>(const UnixSocketChannel&)>;

    // Connects without blocking; null, with the reason in `failure`, when the socket cannot connect.
    // A socket that is missing or that nobody accepts on leaves `failure` empty: no host is there yet.
    static std::unique_ptr<UnixSocketChannel> open(const std::string& path, PreambleMaker preamble,
                                                   std::string& failure);
    ~UnixSocketChannel() override;

    int descriptor() const { return m_descriptor; }
    bool wantsWrite() const { return !m_outgoing.empty() && m_preambleSent; }
    // Reads what the socket holds; may end in the receiver destroying this channel.
    void readReady();
    void writeReady();
    // HMAC-SHA256 keyed by the host's 32 bytes; none before they arrived.
    std::optional<std::array<std::uint8_t, 32>> exportKeying(std::string_view label) const;

    bool start(Receiver& receiver) override;
    bool hostKeyRejected() const override { return false; }
    bool reachedHost() const override { return false; }
    std::optional<std::uint64_t> closeCode() const override { return std::nullopt; }
    void write(const std::uint8_t* bytes, std::size_t length) override;
    bool sendDatagram(const std::uint8_t*, std::size_t) override { return false; }
    void close() override;
    std::string describe() const override { return "unix:" + m_path; }
    std::int64_t queuedBytes() const override { return static_cast<std::int64_t>(m_outgoing.size()); }
    std::int64_t sendLimit() const override { return -1; }

private:
    UnixSocketChannel(int descriptor, std::string path, PreambleMaker preamble);
    void flush();
    void fail();

    int m_descriptor = -1;
    std::string m_path;
    PreambleMaker m_preamble;
    Receiver* m_receiver = nullptr;
    std::vector<std::uint8_t> m_keying; // the host's first bytes, up to 32
    bool m_preambleSent = false;
    bool m_ended = false;
    std::vector<std::uint8_t> m_outgoing;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Which file a socket path names: a host that restarted made its socket anew.
struct SocketFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const SocketFileIdentity&, const SocketFileIdentity&) = default;
};
std::optional<SocketFileIdentity> socketFileIdentity(const std::string& path);

// Makes channels to one socket path and hands each outcome over through the scheduler. It remembers
// the socket file it last reached: resuming through another file is a host that restarted, reported
// as such instead of a channel, until the session forgets its workspace.
class UnixSocketServices : public Session::RemoteSessionServices {
public:
    UnixSocketServices(std::string path, Session::WorkScheduler& scheduler);

    void connect(bool allowQuic, Session::ConnectOutcome outcome) override;
    std::optional<Session::ConnectFailure> lastFailure() const override { return m_failure; }
    bool canResume() const override { return true; }
    void connectResuming(Session::ResumeRequest request, Session::ConnectOutcome outcome) override;
    void forgetWorkspace() override { m_hostFile.reset(); }

private:
    void deliver(UnixSocketChannel::PreambleMaker preamble, Session::ConnectOutcome outcome, bool resuming);

    std::string m_path;
    std::optional<SocketFileIdentity> m_hostFile;
    Session::WorkScheduler* m_scheduler = nullptr;
    std::optional<Session::ConnectFailure> m_failure;
};

} // namespace Halcyrune::Transport
