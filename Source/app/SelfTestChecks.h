#pragma once

// A self-test's list of checks: each failed check writes "NAME: FAIL: TEXT" on standard error; the
// verdict "NAME: PASS" or "NAME: FAIL" goes on standard output, and the status is 0 or 1.

#include <string>
#include <string_view>

#include "platform/Log.h"

namespace Halcyrune::App {

class VerdictChecks {
public:
    explicit VerdictChecks(std::string_view name) : m_name(name) {}

    bool expect(bool holds, std::string_view description)
    {
        if (!holds)
            fail(description);
        return holds;
    }
    void fail(std::string_view description)
    {
        PAL::logLine(stderr, "{}: FAIL: {}", m_name, description);
        m_pass = false;
    }
    bool passed() const { return m_pass; }
    std::string const& name() const { return m_name; }
    int finish() const
    {
        PAL::logLine(stdout, "{}: {}", m_name, m_pass ? "PASS" : "FAIL");
        return m_pass ? 0 : 1;
    }

private:
    std::string m_name;
    bool m_pass = true;
};

} // namespace Halcyrune::App
