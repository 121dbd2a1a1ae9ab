#include "preferences/ConfigFile.h"

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/Storage.h"

namespace Halcyrune::Preferences {

ConfigFileRead readConfigurationFile(std::string const& path)
{
    ConfigFileRead read;
    if (path.empty()) {
        read.missing = true;
        read.reason = "no path";
        return read;
    }
    // One byte more than the limit tells a file over it from one that fills it exactly. The buffer is
    // left uninitialised, so a small file costs only the pages it fills.
    constexpr std::size_t room = configurationFileLimit + 1;
    auto const buffer = std::make_unique_for_overwrite<char[]>(room);
    errno = 0;
    int const got = PAL::storageReadFile(path.c_str(), buffer.get(), static_cast<int>(room));
    if (got < 0) {
        read.missing = errno == ENOENT;
        read.reason = errno != 0 ? std::generic_category().message(errno) : std::string("the file cannot be read");
        return read;
    }
    if (static_cast<std::size_t>(got) > configurationFileLimit) {
        read.reason = fmt::format("larger than {} MiB, the most a configuration file may hold", configurationFileLimit >> 20);
        return read;
    }
    read.text.emplace(buffer.get(), static_cast<std::size_t>(got));
    return read;
}

} // namespace Halcyrune::Preferences
