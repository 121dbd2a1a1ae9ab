/*
 * Turns a pane's program statuses into one line of text for a title or tab. Status records are
 * first rebuilt into a store, so both label functions end in the same code: the primary status
 * gives the app, the state word and the percentage, and the activity text is appended. Titles and
 * messages go through a strict UTF-8 decoder that drops malformed sequences and invisible
 * characters before they are joined.
 */
#include "workspace/ActivityLabels.h"

#include <cstdint>

namespace Halcyrune::App {

namespace {

constexpr std::string_view dash = " \xE2\x80\x94 "; // space, U+2014, space

// The ranges are inclusive: C0 controls, DEL and C1 controls, then characters that take no visible
// place but can reorder or hide text, such as zero-width marks and bidirectional controls. U+202F,
// a space with a width, lies just past the 0x202E bound and stays.
bool invisible(std::uint32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return true;
    return cp == 0xAD || cp == 0x61C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E)
        || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)
        || (cp >= 0xE0000 && cp <= 0xE007F);
}

// The allowed range of the first continuation byte after a lead byte; the later ones are 80–BF.
struct LeadRule {
    int continuations = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

// Narrowed first ranges shut out overlong forms (E0, F0), surrogates (ED) and values above
// U+10FFFF (F4). A result with no continuations means the byte cannot start a multi-byte sequence,
// which covers stray continuation bytes as well as C0, C1 and F5 upwards.
LeadRule leadRule(std::uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return {1};
    if (lead == 0xE0)
        return {2, 0xA0, 0xBF};
    // Has to stand before the E1-EF test, whose range contains this byte too.
    if (lead == 0xED)
        return {2, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {2};
    if (lead == 0xF0)
        return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {3};
    if (lead == 0xF4)
        return {3, 0x80, 0x8F};
    return {};
}

const char* stateWord(const OSC::ProgramStatus& status)
{
    using OSC::BlockedKind;
    using OSC::ProgramState;
    switch (status.state) {
    case ProgramState::idle: return "Idle";
    case ProgramState::working: return "Working";
    case ProgramState::done: return "Done";
    case ProgramState::blocked:
        if (status.blockedKind == BlockedKind::permission)
            return "Approval needed";
        if (status.blockedKind == BlockedKind::auth)
            return "Authentication needed";
        return "Waiting for input";
    case ProgramState::error: return "Failed";
    case ProgramState::none: break;
    }
    return "";
}

} // namespace

std::string visibleActivityText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const auto lead = static_cast<std::uint8_t>(text[i++]);
        std::uint32_t cp = lead;
        if (lead >= 0x80) {
            const LeadRule rule = leadRule(lead);
            // Drops this one byte and resumes at the next.
            if (rule.continuations == 0)
                continue;
            // Keeps the payload bits of the lead. For E2 80 94 the mask is 0x3F >> 2 = 0x0F,
            // giving 2, then 0x80, then 0x2014.
            cp = lead & (0x3F >> rule.continuations);
            bool broken = false;
            for (int k = 0; k < rule.continuations; ++k) {
                if (i >= text.size())
                    return out; // an unfinished sequence at the end
                const auto byte = static_cast<std::uint8_t>(text[i++]);
                const std::uint8_t low = k == 0 ? rule.low : 0x80;
                const std::uint8_t high = k == 0 ? rule.high : 0xBF;
                if (byte < low || byte > high) {
                    broken = true; // the breaking byte goes with the sequence
                    break;
                }
                cp = (cp << 6) | (byte & 0x3F);
            }
            if (broken)
                continue;
        }
        // Copies the original bytes from start to i; cp serves just for the test.
        if (!invisible(cp))
            out.append(text.substr(start, i - start));
    }
    return out;
}

std::string programActivityText(const OSC::ProgramStatusStore& store)
{
    const OSC::ProgramStatus* status = store.primary();
    if (!status)
        return {};
    std::string text = visibleActivityText(status->title.view());
    if (!status->message.empty()) {
        // No dash when the title is empty or cleaning removed all of it.
        if (!text.empty())
            text += dash;
        text += visibleActivityText(status->message.view());
    }
    return text;
}

std::string programActivityLabel(const OSC::ProgramStatusStore& store)
{
    const OSC::ProgramStatus* status = store.primary();
    if (!status)
        return {};
    std::string label;
    const std::string_view app = store.effectiveApp(*status);
    if (!app.empty()) {
        label += app;
        label += ": ";
    }
    label += stateWord(*status);
    // A negative progress stands for none; 0 is written as 0%.
    if (status->progress >= 0) {
        label += ' ';
        label += std::to_string(status->progress);
        label += '%';
    }
    const std::string text = programActivityText(store);
    if (!text.empty()) {
        label += dash;
        label += text;
    }
    return label;
}

std::string programActivityLabel(const Protocol::Sync::StatusRecords& records)
{
    // The records become a store again so that urgency and inherited app names are judged by the
    // store's own rules. A record that cannot be stored leaves the label empty rather than wrong.
    OSC::ProgramStatusStore store;
    if (!store.statuses.tryReserve(records.records.size()))
        return {};
    for (const Protocol::Sync::StatusRecord& record : records.records) {
        OSC::ProgramStatus status;
        if (!status.id.tryAssign(record.id) || !status.app.tryAssign(record.app) || !status.title.tryAssign(record.title)
            || !status.message.tryAssign(record.message))
            return {};
        status.state = record.state;
        status.blockedKind = record.kind;
        status.progress = record.progress;
        if (!store.statuses.tryPushBack(std::move(status)))
            return {};
    }
    return programActivityLabel(store);
}

} // namespace Halcyrune::App
