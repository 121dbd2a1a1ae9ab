/*
 * Decides what a click on a link does and whether a link under the pointer is live. A URI first
 * passes the character and scheme checks, and one that is not a file link then goes to the
 * desktop's handler unchanged. A file link is split from its line fragment, decoded to a path and
 * resolved, and the facts read from the real file choose between opening, revealing and refusing.
 * The dispatch starts as nothing, so a step that fails only has to return it. No state is kept
 * between calls.
 */
#include "linux/LinkDispatch.h"

#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "codec/Hex.h"
#include "platform/SystemFacts.h"
#include "preferences/Effective.h"
#include "preferences/LiveStore.h"

namespace Halcyrune::Linux {

namespace {

namespace LinkRun = Attributes::LinkRun;

// Bounds the encoded URI before any decoding work, and the decoded path after it.
constexpr std::size_t longestPath = 4096;

bool hasControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would count as control bytes.
        auto const byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view withoutBrackets(std::string_view host)
{
    // Four characters is the length of "[::]", the shortest bracketed IPv6 address; "[a]" keeps
    // its brackets and is then refused by authorityIsThisHost.
    if (host.size() >= 4 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

bool authorityIsThisHost(std::string_view authority, std::string_view hostName)
{
    if (authority.find_first_of("@%?#\\") != std::string_view::npos)
        return false;
    bool const bracketed = authority.size() >= 4 && authority.front() == '[' && authority.back() == ']';
    // A colon is accepted only inside brackets, so "localhost:80" is refused while "[::1]" goes on
    // to be compared as "::1".
    if (!bracketed && authority.find(':') != std::string_view::npos)
        return false;
    authority = withoutBrackets(authority);
    if (authority.find_first_of("[]") != std::string_view::npos)
        return false;
    return authority.empty() || equalIgnoringCase(authority, "localhost")
           || (!hostName.empty() && equalIgnoringCase(authority, withoutBrackets(hostName)));
}

std::optional<std::string> percentDecoded(std::string_view path)
{
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded.push_back(path[i]);
            continue;
        }
        // Both digits must lie inside the path, so a trailing "%4" fails the whole decode instead
        // of being kept as text. For "%20" the digits 2 and 0 give 2 * 16 + 0 = 32, a space.
        int const high = i + 2 < path.size() ? Codec::hexDigitValue(path[i + 1]) : -1;
        int const low = i + 2 < path.size() ? Codec::hexDigitValue(path[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

// One group of a line reference: an optional "L", then 1 to 9 digits that are not all zero.
std::optional<std::uint32_t> readLineNumber(std::string_view& text)
{
    if (!text.empty() && (text.front() == 'L' || text.front() == 'l'))
        text.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // Nine digits reach at most 999999999, which fits 32 bits, so the conversion below cannot
    // overflow and its result needs no check. Leading zeros count toward the nine.
    if (digits == 0 || digits > 9)
        return std::nullopt;
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    text.remove_prefix(digits);
    if (value == 0)
        return std::nullopt;
    return value;
}

bool isContentType(char const* contentType, std::initializer_list<char const*> types)
{
    // Matches subtypes as well as the named types themselves.
    return std::any_of(types.begin(), types.end(),
                       [contentType](char const* type) { return g_content_type_is_a(contentType, type); });
}

void readContentFacts(std::string const& path, LinkRun::LocalFileFacts& facts)
{
    GFile* const file = g_file_new_for_path(path.c_str());
    GFileInfo* const info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                              nullptr, nullptr);
    g_object_unref(file);
    if (!info)
        return;
    // The string belongs to info, which is therefore released only at the end.
    char const* const contentType = g_file_info_get_content_type(info);
    if (contentType) {
        facts.runsAsProgram = isContentType(contentType, {"application/x-executable", "application/x-sharedlib",
                                                          "text/html", "application/xhtml+xml", "image/svg+xml"});
        gchar* const mime = g_content_type_get_mime_type(contentType);
        std::string_view const mimeType = mime ? mime : "";
        // mimeType is a view into mime, so mime must not be freed before these tests.
        facts.isViewable = mimeType.starts_with("image/") || mimeType.starts_with("audio/")
                           || mimeType.starts_with("video/")
                           || isContentType(contentType, {"text/plain", "application/pdf"});
        g_free(mime);
    }
    g_object_unref(info);
}

std::optional<std::string> resolvedPath(std::string const& path)
{
    // realpath needs room for PATH_MAX bytes. It follows symbolic links and fails when a component
    // does not exist, so a dangling link yields none.
    std::array<char, PATH_MAX> buffer {};
    if (!::realpath(path.c_str(), buffer.data()))
        return std::nullopt;
    return std::string(buffer.data());
}

std::string configuredLineHandler()
{
    return Preferences::values().linksLineHandler.value_or("");
}

} // namespace

std::optional<LineReference> parseLineReference(std::string_view fragment)
{
    LineReference reference;
    std::optional<std::uint32_t> const line = readLineNumber(fragment);
    if (!line)
        return std::nullopt;
    reference.line = *line;
    bool first = true;
    while (!fragment.empty()) {
        char const separator = fragment.front();
        if (separator != ',' && separator != '-' && separator != ':')
            return std::nullopt;
        fragment.remove_prefix(1);
        std::optional<std::uint32_t> const next = readLineNumber(fragment);
        if (!next)
            return std::nullopt;
        if (first && separator == ':')
            reference.column = *next;
        first = false;
    }
    return reference;
}

std::optional<std::string> decodeFileURIPath(std::string_view fileURI, std::string_view hostName)
{
    if (fileURI.empty() || fileURI.size() > longestPath || hasControlByte(fileURI))
        return std::nullopt;
    if (!startsWithIgnoringCase(fileURI, "file:/"))
        return std::nullopt;
    std::string_view rest = fileURI.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t const slash = rest.find('/');
        if (slash == std::string_view::npos || !authorityIsThisHost(rest.substr(0, slash), hostName))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    // Tested before decoding, so a file name may still contain these characters when they are
    // written as %3F and %23.
    if (rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> path = percentDecoded(rest);
    // Control bytes are looked for again because escapes can produce them: a decoded %00 would end
    // the path early once it is passed as a C string.
    if (!path || path->empty() || path->size() > longestPath || hasControlByte(*path))
        return std::nullopt;
    return path;
}

bool filesystemIgnoresPermissions(std::int64_t filesystemType)
{
    static constexpr std::array<std::int64_t, 7> types {
        0x4d44,     // FAT
        0x2011bab0, // exFAT
        0x5346544e, // NTFS
        0x7366746e, // NTFS, the newer driver
        0x517b,     // SMB
        0xfe534d42, // SMB2
        0xff534d42, // CIFS
    };
    return std::find(types.begin(), types.end(), filesystemType) != types.end();
}

LinkRun::LocalFileFacts localFileFacts(std::string const& realPath)
{
    // A failed stat returns these initial facts, and anything but a regular file returns before
    // the content and permission tests.
    LinkRun::LocalFileFacts facts {};
    struct stat status {};
    if (::stat(realPath.c_str(), &status) != 0)
        return facts;
    facts.isDirectory = S_ISDIR(status.st_mode);
    facts.isRegularFile = S_ISREG(status.st_mode);
    if (!facts.isRegularFile)
        return facts;
    facts.isExecutable = ::access(realPath.c_str(), X_OK) == 0;
    readContentFacts(realPath, facts);
    struct statfs filesystem {};
    // The cast through 32 unsigned bits keeps a magic number such as 0xfe534d42 positive where
    // f_type is signed. Sign-extended, it would match no entry in the table.
    if (::statfs(realPath.c_str(), &filesystem) == 0)
        facts.ignoresPermissions
            = filesystemIgnoresPermissions(static_cast<std::int64_t>(static_cast<std::uint32_t>(filesystem.f_type)));
    return facts;
}

LinkDispatch linkDispatchForURI(std::string_view uri, std::string_view lineHandler)
{
    LinkDispatch dispatch;
    if (LinkRun::hasDeceptiveLinkCharacters(uri) || !LinkRun::isLaunchableURLScheme(uri))
        return dispatch;
    if (!startsWithIgnoringCase(uri, "file:")) {
        dispatch.kind = LinkDispatch::Kind::open;
        dispatch.target = std::string(uri);
        return dispatch;
    }
    std::optional<LineReference> reference;
    std::string_view fileURI = uri;
    // Only file links are split at '#'; in other URIs the fragment stays part of the target. A
    // fragment that is no line reference, even an empty one, makes the whole link do nothing.
    if (std::size_t const hash = uri.find('#'); hash != std::string_view::npos) {
        reference = parseLineReference(uri.substr(hash + 1));
        if (!reference)
            return dispatch;
        fileURI = uri.substr(0, hash);
    }
    std::optional<std::string> const path = decodeFileURIPath(fileURI, PAL::systemHostName());
    // The facts, the action and the target all use the resolved path, so a symbolic link is judged
    // by the file it leads to.
    std::optional<std::string> const real = path ? resolvedPath(*path) : std::nullopt;
    if (!real)
        return dispatch;
    LinkRun::LocalFileFacts const facts = localFileFacts(*real);
    switch (LinkRun::localLinkAction(*real, facts)) {
    case LinkRun::LocalLinkAction::open:
        // A path that cannot be turned into a URI leaves the kind at nothing.
        if (gchar* const target = g_filename_to_uri(real->c_str(), nullptr, nullptr)) {
            dispatch.kind = LinkDispatch::Kind::open;
            dispatch.target = target;
            g_free(target);
        }
        break;
    case LinkRun::LocalLinkAction::reveal:
        dispatch.kind = LinkDispatch::Kind::reveal;
        dispatch.target = *real;
        break;
    case LinkRun::LocalLinkAction::refuse:
        break;
    }
    // Filled in separately from the kind chosen above. Without a line reference, or for a
    // directory, the arguments stay empty.
    if (reference && facts.isRegularFile)
        dispatch.lineHandlerArguments
            = LinkRun::lineHandlerArgv(lineHandler, *real, reference->line, reference->column);
    return dispatch;
}

LinkDispatch linkDispatchForURI(std::string_view uri)
{
    return linkDispatchForURI(uri, configuredLineHandler());
}

bool linkIsActive(LinkAtCell kind, std::string_view uri, bool control)
{
    if (kind == LinkAtCell::none)
        return false;
    // Control makes either sort of link active. Without it, a URL merely written in the row is
    // inactive, and a hyperlink needs both a URI that demands no modifier and the setting that
    // lets a plain click open it.
    if (control)
        return true;
    return kind == LinkAtCell::hyperlink && !LinkRun::requiresLinkModifier(uri)
           && Preferences::Effective::osc8ClickOpens(Preferences::values());
}

} // namespace Halcyrune::Linux
