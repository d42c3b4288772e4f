#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velm::test {

// Sets HOME for the scope of one test (nullptr unsets it) and puts the old
// value back, or unsets it again if there was none.
class ScopedHome {
public:
    explicit ScopedHome(const char* value)
    {
        if (const char* old = std::getenv("HOME"))
            m_old = old;
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
    }
    ~ScopedHome()
    {
        if (m_old)
            ::setenv("HOME", m_old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace velm::test
