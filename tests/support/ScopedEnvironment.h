/*
 * Each set() records the variable's earlier value, or that it was absent, before changing it. The
 * destructor replays these records newest first, so a variable set twice ends at the value it had
 * before the first set.
 */
#pragma once
// Environment variables set or unset for one test, restored when the object goes.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // `value` nullptr unsets the variable.
    ScopedEnvironment(const char *name, const char *value) { set(name, value); }
    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    // Copies are deleted so that two objects never restore the same records.
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    void set(const char *name, const char *value)
    {
        const char *old = std::getenv(name);
        // The value is copied into a string because a later setenv may overwrite what getenv
        // returned. An absent variable is kept as nullopt, so it is unset again rather than set to
        // an empty value.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
