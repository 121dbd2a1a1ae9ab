#include "platform/SystemFacts.h"

#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

namespace Halcyrune::PAL {

namespace {

int copyText(const char* text, char* buffer, int size)
{
    if (!text || !*text)
        return -1;
    const std::size_t length = std::strlen(text);
    // The text and its terminator must fit: nothing is cut.
    if (length + 1 > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, text, length + 1);
    return static_cast<int>(length);
}

} // namespace

int systemHomeDirectory(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    const char* home = std::getenv("HOME");
    if (home && *home)
        return copyText(home, buffer, size);
    const passwd* entry = getpwuid(getuid());
    return copyText(entry ? entry->pw_dir : nullptr, buffer, size);
}

} // namespace Halcyrune::PAL
