/*
 * Decides which of two builds is older and words the sentence shown when they do not go together.
 * Generations are compared first, then the numbers of the parsed versions, and a pair that cannot
 * be ranked stays undecided. refusalCase turns that result into a column of the sentence table,
 * while the place of the host picks the row. fill then puts the versions and names into the chosen
 * template.
 */
#include "protocol/Builds.h"

#include "platform/BuildIdentity.h"

#include <charconv>

namespace Halcyrune::Protocol::Sync {

namespace {

// One dotted part: decimal digits, no leading zero unless the part is "0", at most limit.
std::optional<std::uint32_t> versionPart(std::string_view part, std::uint32_t limit)
{
    // Five digits are enough for the largest limit, 99999, and cannot overflow 32 bits. "0"
    // passes, "07" does not.
    if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0'))
        return std::nullopt;
    std::uint32_t value = 0;
    // from_chars stops at the first character that is not a digit without reporting an error, so
    // the end has to be compared as well: "1a" stops after the 1 and is refused.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size() || value > limit)
        return std::nullopt;
    return value;
}

} // namespace

PeerBuild localPeerBuild() { return {true, 1, std::string(Generated::buildVersion())}; }

std::optional<std::array<std::uint32_t, 4>> parseAppVersion(std::string_view text)
{
    // The longest version within the limits has 3 + 2 + 2 + 5 digits and three dots, 15 characters
    // in all.
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    static constexpr std::uint32_t limits[] = {999, 99, 99, 99999};
    std::array<std::uint32_t, 4> numbers {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        // A fifth part is refused here, before count would index past the end of limits.
        if (count == 4)
            return std::nullopt;
        const std::size_t dot = text.find('.', start);
        // After a trailing dot, start equals the text's length and the part is empty, which
        // versionPart refuses.
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        const auto value = versionPart(part, limits[count]);
        // A missing fourth part stays 0 in the result. Refusing a written 0 there keeps "1.2.3" as
        // the one spelling of {1, 2, 3, 0}.
        if (!value || (count == 3 && *value == 0))
            return std::nullopt;
        numbers[count++] = *value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (count < 3)
        return std::nullopt;
    return numbers;
}

OlderSide olderSideOfBuilds(const PeerBuild& first, const PeerBuild& second)
{
    if (!second.known)
        return OlderSide::undecided;
    // A differing generation outranks the version: generation 2 with "1.0.0" is newer than
    // generation 1 with "9.0.0". A zero on one side cannot be ranked, but two zeros are equal and
    // go on to the versions.
    if (first.generation != second.generation) {
        if (first.generation == 0 || second.generation == 0)
            return OlderSide::undecided;
        return second.generation < first.generation ? OlderSide::second : OlderSide::first;
    }
    const auto a = parseAppVersion(first.appVersion);
    const auto b = parseAppVersion(second.appVersion);
    if (!a || !b)
        return OlderSide::undecided;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((*a)[i] != (*b)[i])
            return (*b)[i] < (*a)[i] ? OlderSide::second : OlderSide::first;
    }
    return OlderSide::undecided;
}

} // namespace Halcyrune::Protocol::Sync

namespace Halcyrune::Session {

namespace {

// The values are cast straight to a column of refusalTemplates, so a new case needs a sentence at
// the same position in each of the three rows.
enum class RefusalCase : std::uint8_t {
    hostSilent,
    hostOlder,
    localOlder,
    sameVersion,
    differentBuilds,
};

// Per place of the host (this device; elsewhere unnamed; elsewhere named), per case, in RefusalCase
// order. Braced names are filled in by fill().
constexpr std::string_view refusalTemplates[3][5] = {
    {
        "The Halcyrune host on {device} doesn\u2019t say which build it runs, so it\u2019s older than this app{local}.",
        "The Halcyrune host on {device} is from an older build{host} than this app{local}.",
        "This app is from an older build of Halcyrune{local} than the Halcyrune host on {device}{host}. Update Halcyrune on {device}.",
        "This app and the Halcyrune host on {device} run different builds of Halcyrune {version}.",
        "This app{local} and the Halcyrune host on {device}{host} are from different builds of Halcyrune.",
    },
    {
        "The Halcyrune Host there doesn\u2019t say which build it runs, so it\u2019s older than {device}{local}. Update the host on that machine.",
        "The Halcyrune Host there is from an older build{host} than {device}{local}. Update the host on that machine.",
        "{Device} is from an older build of Halcyrune{local} than the host{host}. Update Halcyrune on {device}.",
        "{Device} and the host run different builds of Halcyrune {version}. Install the same build on both.",
        "{Device}{local} and the host{host} are from different builds of Halcyrune. Install the same build on both.",
    },
    {
        "{hostName}\u2019s Halcyrune Host doesn\u2019t say which build it runs, so it\u2019s older than {device}{local}. Update the host on {hostName}.",
        "{hostName}\u2019s Halcyrune Host is from an older build{host} than {device}{local}. Update the host on {hostName}.",
        "{Device} is from an older build of Halcyrune{local} than {hostName}\u2019s host{host}. Update Halcyrune on {device}.",
        "{Device} and {hostName}\u2019s host run different builds of Halcyrune {version}. Install the same build on both.",
        "{Device}{local} and {hostName}\u2019s host{host} are from different builds of Halcyrune. Install the same build on both.",
    },
};

RefusalCase refusalCase(const UpdateFacts& facts)
{
    using Protocol::Sync::OlderSide;
    // This has to come before the comparison, which would give undecided for an unknown host and
    // lead to one of the last two cases.
    if (!facts.hostBuild.known)
        return RefusalCase::hostSilent;
    // The local build is passed first, so "second" means the host.
    switch (Protocol::Sync::olderSideOfBuilds(facts.localBuild, facts.hostBuild)) {
    case OlderSide::second: return RefusalCase::hostOlder;
    case OlderSide::first: return RefusalCase::localOlder;
    case OlderSide::undecided: break;
    }
    const std::string& local = facts.localBuild.appVersion;
    // Equal versions reach this point only when the generations did not settle the order. Empty
    // ones are kept out because the sentence for this case prints the version.
    if (!local.empty() && local == facts.hostBuild.appVersion)
        return RefusalCase::sameVersion;
    return RefusalCase::differentBuilds;
}

std::string devicePhrase(const UpdateFacts& facts, bool capital)
{
    // A device name is used as it is, even at the start of a sentence; capital affects only the
    // phrases below.
    if (!facts.deviceName.empty())
        return facts.deviceName;
    std::string phrase = capital ? "This " : "this ";
    switch (facts.deviceKind) {
    case static_cast<std::uint8_t>(DeviceKind::mac): return phrase + "Mac";
    case static_cast<std::uint8_t>(DeviceKind::iPhone): return phrase + "iPhone";
    case static_cast<std::uint8_t>(DeviceKind::iPad): return phrase + "iPad";
    case static_cast<std::uint8_t>(DeviceKind::computer): return phrase + "computer";
    case static_cast<std::uint8_t>(DeviceKind::browser): return phrase + "browser";
    default: return phrase + "device";
    }
}

std::string fill(std::string_view text, const UpdateFacts& facts)
{
    // Matching is by case, so {device} and {Device} are separate fields that differ in the first
    // letter of the fallback phrase.
    const std::pair<std::string_view, std::string> fields[] = {
        {"{local}", buildFacts(facts.localBuild)},   {"{host}", buildFacts(facts.hostBuild)},
        {"{version}", facts.localBuild.appVersion}, {"{device}", devicePhrase(facts, false)},
        {"{Device}", devicePhrase(facts, true)},     {"{hostName}", facts.hostName},
    };
    std::string out;
    while (!text.empty()) {
        const std::size_t open = text.find('{');
        out += text.substr(0, open);
        if (open == std::string_view::npos)
            break;
        text.remove_prefix(open);
        bool filled = false;
        for (const auto& [name, value] : fields) {
            if (text.starts_with(name)) {
                // The value goes to the output and is not scanned again, so a device name that
                // contains "{host}" appears literally.
                out += value;
                text.remove_prefix(name.size());
                filled = true;
                break;
            }
        }
        // A brace that opens no known field is copied as text. Removing it from the input is what
        // lets the loop move on.
        if (!filled) {
            out += '{';
            text.remove_prefix(1);
        }
    }
    return out;
}

} // namespace

std::string buildFacts(const Protocol::Sync::PeerBuild& build)
{
    if (build.appVersion.empty())
        return {};
    // The leading space belongs to the value, so "app{local}" becomes "app (1.2.3)", or just "app"
    // when there is no version.
    return " (" + build.appVersion + ")";
}

std::string versionRefusalSentence(const UpdateFacts& facts)
{
    // A host on this device takes the first row even if it has a name. For an unnamed host
    // elsewhere at 1.2.0 and a nameless Mac at 1.3.0, with equal generations, row 1 and hostOlder
    // give "The Halcyrune Host there is from an older build (1.2.0) than this Mac (1.3.0)",
    // followed by the advice to update.
    const std::size_t place = facts.hostOnThisDevice ? 0 : facts.hostName.empty() ? 1 : 2;
    return fill(refusalTemplates[place][static_cast<std::size_t>(refusalCase(facts))], facts);
}

} // namespace Halcyrune::Session
