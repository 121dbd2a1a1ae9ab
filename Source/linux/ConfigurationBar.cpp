/*
 * Builds the sentence about what the configuration refused and compares it, as a whole, with a
 * list of dismissed summaries that the caller keeps, so the functions here hold no state of their
 * own.
 */
#include "linux/ConfigurationBar.h"

#include <algorithm>

#include "preferences/Effective.h"

namespace Halcyrune::Linux {

std::string configurationSummaryText(std::string_view diagnosticSummary, bool backgroundImageHidden)
{
    std::string text;
    if (!diagnosticSummary.empty())
        text = "config.toml " + std::string(diagnosticSummary);
    // The file's name is written once: after a diagnostic summary the note follows "; " instead.
    if (backgroundImageHidden)
        text += (text.empty() ? "config.toml: " : "; ") + std::string(Preferences::Effective::backgroundImageHiddenText);
    return text;
}

std::string configurationBarText(std::string const& summary, std::vector<std::string> const& dismissedSummaries)
{
    bool const dismissed
        = std::find(dismissedSummaries.begin(), dismissedSummaries.end(), summary) != dismissedSummaries.end();
    return dismissed ? std::string() : summary;
}

void dismissSummary(std::vector<std::string>& dismissedSummaries, std::string const& summary)
{
    if (!summary.empty())
        dismissedSummaries.push_back(summary);
}

} // namespace Halcyrune::Linux
