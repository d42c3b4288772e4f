#pragma once

// Helpers for the fuzz targets: the input as text or bytes, and a way to cut
// one input into several fields.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> as_bytes(const std::uint8_t* data, std::size_t size)
{
    return {data, size};
}

// Splits at NUL bytes; the seeds use the same separator.
inline std::vector<std::string> fields(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\0', start);
        out.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

// A crash in a fuzz target is the finding; a property that does not hold is
// turned into one.
inline void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace velm::fuzz
