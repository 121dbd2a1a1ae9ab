#include "selection/ScrollSearch.h"

#include <atomic>

namespace Halcyrune::Screen::ScrollSearch {

namespace {

// Read by search workers while the main thread may apply a configuration.
std::atomic<Unicode::NormalizationForm> form {Unicode::NormalizationForm::None};

} // namespace

void setNormalizationForm(Unicode::NormalizationForm value)
{
    form.store(value, std::memory_order_relaxed);
}

Unicode::NormalizationForm normalizationForm()
{
    return form.load(std::memory_order_relaxed);
}

} // namespace Halcyrune::Screen::ScrollSearch
