#include "linux/ConfigurationBar.h"

#include <algorithm>

namespace Halcyrune::Linux {

std::string configurationSummaryText(std::string_view diagnosticSummary)
{
    if (diagnosticSummary.empty())
        return {};
    return "config.toml " + std::string(diagnosticSummary);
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
