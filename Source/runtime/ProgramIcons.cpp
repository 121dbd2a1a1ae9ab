/*
 * Finds the icon group of a program by exact name in a table built at compile time. The given name
 * loses one trailing ".exe" and is folded to lowercase before a binary search, which depends on
 * the table being lowercase and sorted. Directories and version suffixes are not removed, so
 * "/usr/bin/git" and "python3.12" both give none.
 */
#include "runtime/ProgramIcons.h"

#include "platform/ASCIICase.h"

#include <algorithm>
#include <array>
#include <string>

namespace Halcyrune::Runtime {

namespace {

// Only the searched name is folded, never the table: an entry spelled "Vim" would not be found by
// any input. The names view string literals, which live as long as the program.
struct IconName {
    std::string_view name; // lowercase
    ProgramIconGroup group;
};

using enum ProgramIconGroup;

// Sorted by name: the lookup is a binary search.
constexpr std::array iconNames = {
    IconName {"aider", assistant},      IconName {"ansible", containers},   IconName {"ant", build},
    IconName {"apt", packages},         IconName {"apt-get", packages},     IconName {"bazel", build},
    IconName {"brew", packages},        IconName {"bun", interpreter},      IconName {"cargo", build},
    IconName {"claude", assistant},     IconName {"cmake", build},          IconName {"code", editor},
    IconName {"codex", assistant},      IconName {"composer", packages},    IconName {"conda", packages},
    IconName {"copilot", assistant},    IconName {"ctest", tests},          IconName {"curl", network},
    IconName {"deno", interpreter},     IconName {"dnf", packages},         IconName {"docker", containers},
    IconName {"emacs", editor},         IconName {"fossil", versionControl}, IconName {"gem", packages},
    IconName {"gemini", assistant},     IconName {"git", versionControl},   IconName {"gmake", build},
    IconName {"goose", assistant},      IconName {"gradle", build},         IconName {"helix", editor},
    IconName {"helm", containers},      IconName {"hg", versionControl},    IconName {"hx", editor},
    IconName {"jest", tests},           IconName {"jj", versionControl},    IconName {"kak", editor},
    IconName {"kubectl", containers},   IconName {"lua", interpreter},      IconName {"make", build},
    IconName {"meson", build},          IconName {"micro", editor},         IconName {"mocha", tests},
    IconName {"mosh", network},         IconName {"msbuild", build},        IconName {"mvn", build},
    IconName {"nano", editor},          IconName {"ninja", build},          IconName {"node", interpreter},
    IconName {"npm", packages},         IconName {"nvim", editor},          IconName {"opencode", assistant},
    IconName {"perl", interpreter},     IconName {"php", interpreter},      IconName {"phpunit", tests},
    IconName {"pip", packages},         IconName {"pip3", packages},        IconName {"pnpm", packages},
    IconName {"podman", containers},    IconName {"pytest", tests},         IconName {"python", interpreter},
    IconName {"python3", interpreter},  IconName {"rspec", tests},          IconName {"rsync", network},
    IconName {"ruby", interpreter},     IconName {"scons", build},          IconName {"scp", network},
    IconName {"sftp", network},         IconName {"ssh", network},          IconName {"svn", versionControl},
    IconName {"terraform", containers}, IconName {"tox", tests},            IconName {"vagrant", containers},
    IconName {"vim", editor},           IconName {"vitest", tests},         IconName {"wget", network},
    IconName {"yarn", packages},
};

// Turns a misplaced entry into a build error instead of a name the search silently misses. The
// order is by character code with a prefix first, so "apt" precedes "apt-get" and "pip" precedes
// "pip3". Equal neighbours pass this check, and the search would then return the first of them.
static_assert(std::is_sorted(iconNames.begin(), iconNames.end(),
                             [](const IconName& a, const IconName& b) { return a.name < b.name; }),
              "the icon names must stay sorted for the binary search");

} // namespace

ProgramIconGroup programIconGroup(std::string_view application)
{
    constexpr std::string_view windowsSuffix = ".exe";
    // The strict comparison leaves a bare ".exe" as it is instead of reducing it to an empty name.
    // "Git.EXE" becomes "Git" here and "git" below.
    if (application.size() > windowsSuffix.size()
        && PAL::equalsIgnoringASCIICase(application.substr(application.size() - windowsSuffix.size()), windowsSuffix))
        application.remove_suffix(windowsSuffix.size());
    // A string_view cannot be written through, so folding needs its own copy.
    std::string name(application);
    std::transform(name.begin(), name.end(), name.begin(), PAL::foldASCIICase);
    const auto found = std::lower_bound(iconNames.begin(), iconNames.end(), name,
                                        [](const IconName& entry, const std::string& key) { return entry.name < key; });
    // The search yields the first entry not less than the name, which need not be equal: "python2"
    // lands on "python3" and gives none. A name past "yarn", such as "zsh", yields the end, which
    // must be ruled out before the entry is read.
    return found != iconNames.end() && found->name == name ? found->group : none;
}

} // namespace Halcyrune::Runtime
