/*
 * Turns a preference key into a path in the preferences directory and reads or writes that file
 * through the storage functions. Load and save both go through blobPath, so a bad key and a
 * missing directory look the same to them: an empty path, reported as an error before storage is
 * called.
 */
#include "platform/PreferencesBlobs.h"

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "platform/PreferencesDirectory.h"
#include "platform/Storage.h"

namespace Halcyrune::PAL {

namespace {

bool isKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The blob's file, or the empty string when the key is invalid or there is no preferences directory.
std::string blobPath(PreferencesBlobKey key)
{
    // Tested first because building a string_view from a null pointer is undefined.
    if (!key.text || !*key.text)
        return {};
    const std::string_view name(key.text);
    for (const char c : name)
        if (!isKeyCharacter(c))
            return {};
    // Neither '/' nor '.' passes the check above, so a name cannot lead out of this directory.
    const std::optional<std::string> directory = Preferences::directoryPath();
    if (!directory)
        return {};
    if (name == "config")
        return Preferences::joined(*directory, "config.toml");
    return fmt::format("{}/{}.blob", *directory, name);
}

} // namespace

int preferencesLoad(PreferencesBlobKey key, void* buffer, int capacity)
{
    if (!buffer && capacity > 0)
        return -1;
    const std::string path = blobPath(key);
    if (path.empty())
        return -1;
    return storageReadFile(path.c_str(), buffer, capacity);
}

int preferencesSaveAtomic(PreferencesBlobKey key, std::span<const std::byte> bytes)
{
    const std::string path = blobPath(key);
    if (path.empty())
        return -EINVAL;
    return storageWriteAtomic(path.c_str(), bytes) ? 0 : -EIO;
}

} // namespace Halcyrune::PAL
