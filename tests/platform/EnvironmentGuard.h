/*
 * Lets a test change environment variables through one object whose destructor undoes the changes.
 * Each change first passes through remember(), which fills the map that the destructor replays.
 * The environment belongs to the whole process, so other threads should not use it meanwhile.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

// Sets and unsets variables of this process for one test and puts the old values back afterwards.
class EnvironmentGuard {
public:
    EnvironmentGuard() = default;
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    ~EnvironmentGuard()
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    void set(const std::string& name, const std::string& value)
    {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    void unset(const std::string& name)
    {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name)
    {
        // Only the value before the first change counts: after set to "1" and then "2", the
        // original returns, not "1".
        if (saved.count(name))
            return;
        const char* value = std::getenv(name.c_str());
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    // An empty optional means the variable was not set, which differs from being set to an empty
    // text.
    std::map<std::string, std::optional<std::string>> saved;
};
