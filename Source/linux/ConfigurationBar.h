#pragma once

// The bar under the panes that says what the live configuration refused, with a button to dismiss it.
// A dismissed summary stays hidden for the rest of the run; a different one shows the bar again.

#include <string>
#include <string_view>
#include <vector>

namespace Halcyrune::Linux {

// The bar's button.
inline constexpr char configurationBarDismissLabel[] = "Dismiss";

// The summary the bar is about: "config.toml " and the store's diagnostic summary, and the note that the
// background picture cannot show when it is hidden; empty when there is nothing to say.
std::string configurationSummaryText(std::string_view diagnosticSummary, bool backgroundImageHidden = false);

// What the bar shows; empty, and the bar hidden, for an empty summary or one that was dismissed.
std::string configurationBarText(std::string const& summary, std::vector<std::string> const& dismissedSummaries);

// The button: a summary that is not empty joins the dismissed ones.
void dismissSummary(std::vector<std::string>& dismissedSummaries, std::string const& summary);

} // namespace Halcyrune::Linux
