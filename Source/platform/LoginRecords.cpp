/*
 * Builds one utmpx entry for a pseudo-terminal and hands it to the system's login database.
 * Registering and unregistering share a single writer and differ only in the record type they
 * pass, so both derive the same line and id from the same path. No state is kept between the
 * calls.
 */
#include "platform/LoginRecords.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>
#include <utmpx.h>

#include "platform/SystemFacts.h"

namespace Halcyrune::PAL {

bool writeSessionRecord(const char* terminalPath, short type)
{
    if (!terminalPath)
        return false;
    std::string_view line = terminalPath;
    constexpr std::string_view devicePrefix = "/dev/";
    if (line.starts_with(devicePrefix))
        line.remove_prefix(devicePrefix.size());
    if (line.empty())
        return false;

    utmpx record;
    std::memset(&record, 0, sizeof record);
    record.ut_type = type;
    record.ut_pid = ::getpid();
    // The record was zeroed, so stopping at 31 bytes leaves a terminating zero in a longer field.
    const std::size_t lineLength = std::min({line.size(), std::size_t{31}, sizeof record.ut_line});
    std::memcpy(record.ut_line, line.data(), lineLength);
    // "/dev/pts/12" gives line "pts/12" and id "/12". pututxline looks for an existing entry by
    // id, so a dead record replaces the live one only if this derivation stays identical for both.
    const std::string_view id = line.size() <= 3 ? line : line.substr(line.size() - 3);
    std::memcpy(record.ut_id, id.data(), std::min(id.size(), sizeof record.ut_id));
    if (type == loginRecordUserProcess) {
        char user[256];
        const std::int32_t length = systemLoginUserName(user, sizeof user);
        if (length < 0)
            return false;
        std::memcpy(record.ut_user, user,
                    std::min({static_cast<std::size_t>(length), std::size_t{31}, sizeof record.ut_user}));
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    record.ut_tv.tv_sec = static_cast<decltype(record.ut_tv.tv_sec)>(now.tv_sec);
    record.ut_tv.tv_usec = static_cast<decltype(record.ut_tv.tv_usec)>(now.tv_usec);

    ::setutxent();
    const bool written = ::pututxline(&record) != nullptr;
    ::endutxent();
    return written;
}

std::uint8_t loginSessionKind() { return 2; }

bool registerLoginSession(const char* terminalPath)
{
    return writeSessionRecord(terminalPath, loginRecordUserProcess);
}

bool unregisterLoginSession(const char* terminalPath)
{
    return writeSessionRecord(terminalPath, loginRecordDeadProcess);
}

std::int32_t loginSessionProgram(char*, std::int32_t) { return -1; }

} // namespace Halcyrune::PAL
