/*
 * Takes directory, host and document reports from the shell and keeps the pane's directory up to
 * date. A directory report is parsed and percent-decoded, passes the capability check in
 * applyReport, loses its control characters and is stored; resolvePaneDirectory then picks between
 * the reported and the sampled text. It returns whether the pane directory changed, which
 * setCurrentDirectory turns into directoryChanged. The shell client is told last, since it
 * receives the resolved directory.
 */
#include "osc/WorkingDirectory.h"

#include "codec/Hex.h"
#include "platform/SystemFacts.h"
#include "osc/TabStatus.h"
#include "platform/ASCIICase.h"
#include "vt/Clients.h"
#include "vt/Terminal.h"
#include "vt/WindowOperations.h"

#include <algorithm>
#include <optional>
#include <string>

namespace Halcyrune::OSC {

namespace {

constexpr std::size_t directoryLimit = 4096;
constexpr std::size_t hostLimit = 1024;

void assignCut(FallibleString& to, std::string_view text, std::size_t limit)
{
    // A refused copy leaves the previous text whole.
    (void)to.tryAssign(VT::cutAtCharacterBoundary(text, limit));
}

std::string_view skipBlanks(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

bool isThisMachine(std::string_view host)
{
    return host.empty() || PAL::equalsIgnoringASCIICase(host, "localhost") || PAL::equalsIgnoringASCIICase(host, PAL::systemHostName());
}

// The percent-decoded path; nothing when it decodes to more than a directory may hold, since a
// shortened path would name another directory.
std::optional<std::string> decodedPath(std::string_view path)
{
    std::string decoded;
    decoded.reserve(std::min(path.size(), directoryLimit));
    for (std::size_t at = 0; at < path.size(); ++at) {
        char byte = path[at];
        // A '%' without two hexadecimal digits behind it is kept as a plain character, so "/a%20b"
        // becomes "/a b" while "/100%" stays as it is.
        if (byte == '%' && at + 2 < path.size()) {
            const int high = Codec::hexDigitValue(path[at + 1]);
            const int low = Codec::hexDigitValue(path[at + 2]);
            if (high >= 0 && low >= 0) {
                byte = static_cast<char>(high * 16 + low);
                at += 2;
            }
        }
        // Tested before the append, so a path of exactly 4096 decoded bytes still passes.
        if (decoded.size() == directoryLimit)
            return std::nullopt;
        decoded += byte;
    }
    return decoded;
}

void applyReport(Terminal& terminal, std::string_view host, std::string_view path)
{
    if (!capabilityAllowed(terminal, Capability::setWorkingDirectory))
        return;
    // The host has its own capability: when that is refused, the directory is still taken.
    if (capabilityAllowed(terminal, Capability::setRemoteHost) && setReportedHostString(terminal, host))
        terminal.directoryChanged = true;
    setCurrentDirectory(terminal, path);
    // Hands over paneDirectory rather than path, because after an empty report it falls back to
    // the sampled directory.
    if (ShellClient* shell = terminal.shellClient.get())
        shell->setCurrentDirectory(terminal.paneDirectory.view());
}

} // namespace

bool capabilityAllowed(const Terminal& terminal, Capability capability)
{
    return decideCapability(terminal, capability) == CapabilityDecision::allow;
}

void handleWorkingDirectory(Terminal& terminal, std::string_view payload)
{
    payload = skipBlanks(payload);
    // An empty report withdraws both the host and the reported directory.
    if (payload.empty()) {
        applyReport(terminal, {}, {});
        return;
    }
    constexpr std::string_view scheme = "file://";
    if (!payload.starts_with(scheme) || payload.size() == scheme.size())
        return;
    const std::string_view rest = payload.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return;
    const std::string_view host = rest.substr(0, slash);
    const std::optional<std::string> path = decodedPath(rest.substr(slash));
    if (!path)
        return;
    applyReport(terminal, isThisMachine(host) ? std::string_view() : host, *path);
}

void handleCurrentFileURL(Terminal& terminal, std::string_view payload)
{
    if (capabilityAllowed(terminal, Capability::setCurrentDocument))
        setCurrentFileURLString(terminal, skipBlanks(payload));
}

void setCurrentDirectory(Terminal& terminal, std::string_view text)
{
    std::string cleaned;
    cleaned.reserve(std::min(text.size(), directoryLimit + 4));
    for (char c : text) {
        // The unsigned byte matters: with a signed char the bytes of UTF-8 text from 0x80 up would
        // compare as negative and be removed with the controls.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0x20 && byte != 0x7F)
            cleaned += c;
    }
    if (setReportedDirectoryString(terminal, cleaned))
        terminal.directoryChanged = true;
}

bool setReportedDirectoryString(Terminal& terminal, std::string_view text)
{
    assignCut(terminal.reportedDirectory, text, directoryLimit);
    terminal.reportedDirectoryOwner = 0;
    return resolvePaneDirectory(terminal);
}

bool setSampledDirectoryString(Terminal& terminal, std::string_view text)
{
    // While a report is stored this changes the fallback alone, and the pane directory stays with
    // the report.
    assignCut(terminal.sampledDirectory, text, directoryLimit);
    return resolvePaneDirectory(terminal);
}

bool resolvePaneDirectory(Terminal& terminal)
{
    const std::string_view source =
        terminal.reportedDirectory.empty() ? terminal.sampledDirectory.view() : terminal.reportedDirectory.view();
    if (terminal.paneDirectory.view() == source)
        return false;
    // False also when the copy is refused, for the old pane directory is then still in place.
    return static_cast<bool>(terminal.paneDirectory.tryAssign(VT::cutAtCharacterBoundary(source, directoryLimit)));
}

bool setReportedHostString(Terminal& terminal, std::string_view text)
{
    const std::string_view cut = VT::cutAtCharacterBoundary(text, hostLimit);
    terminal.reportedHostOwner = 0;
    // Compared after cutting, so an overlong host that was cut last time counts as unchanged when
    // it comes again.
    if (terminal.reportedHost.view() == cut)
        return false;
    return static_cast<bool>(terminal.reportedHost.tryAssign(cut));
}

void setRemoteHostString(Terminal& terminal, std::string_view text)
{
    assignCut(terminal.remoteHost, text, hostLimit);
}

void setCurrentFileURLString(Terminal& terminal, std::string_view text)
{
    assignCut(terminal.currentFileURL, text, directoryLimit);
}

void oscH_currentFileURL(Terminal& terminal, std::string_view text)
{
    // OSC 6 carries two unrelated commands: this prefix marks a tab colour, and its five
    // characters are removed before the rest is handed on.
    if (text.starts_with("1;bg;"))
        handleTabColor(terminal, text.substr(5));
    else
        handleCurrentFileURL(terminal, text);
}

void oscH_workingDirectory(Terminal& terminal, std::string_view text)
{
    handleWorkingDirectory(terminal, text);
}

} // namespace Halcyrune::OSC
