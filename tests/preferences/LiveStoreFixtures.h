#pragma once

// Tests of the live store share one process-wide store (ctest runs each test in a process of its
// own, but the binary may also run them all in one). Every test first points the configuration
// directory at a scratch directory, so that no developer's own config.toml is ever read or written.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileFixtures.h"
#include "preferences/LiveStore.h"

namespace Halcyrune::Preferences::Testing {

using Halcyrune::Testing::EnvironmentOverride;
using Halcyrune::Testing::ScratchDirectory;

// A configuration directory of its own: $XDG_CONFIG_HOME/halcyrune under a scratch directory.
class ConfigurationHome {
public:
    ConfigurationHome()
        : m_override("XDG_CONFIG_HOME", m_root.path().c_str())
    {
        mkdir(directory().c_str(), 0700);
    }

    std::string directory() const { return m_root / "halcyrune"; }
    std::string configPath() const { return directory() + "/config.toml"; }
    bool writeConfig(std::string const& text) const { return Halcyrune::Testing::writeFile(configPath(), text); }

private:
    ScratchDirectory m_root;
    EnvironmentOverride m_override;
};

// The store's generation, asked through a text that is never applied.
inline std::uint64_t currentGeneration()
{
    return configure("[\n", ParseMode::WholeDocument).generation;
}

class LiveStoreTest : public ::testing::Test {
protected:
    // The store is built now, from the empty configuration home, not later from a test's own files.
    void SetUp() override { values(); }

    ConfigurationHome home;
};

} // namespace Halcyrune::Preferences::Testing
