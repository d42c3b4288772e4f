#pragma once

#include <cstdint>
#include <span>

namespace velm::crypto {

// SipHash with `c` compression and `d` finalisation rounds over `data`,
// keyed with (k0, k1). Instantiated for 1-3 (what the program uses) and
// 2-4 (the reference variant, kept for its published test vectors).
template<int c, int d>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data)
{
    return siphash<1, 3>(k0, k1, data);
}

// SipHash-1-3 of `data` under this thread's secret key pair. The pair is drawn
// once per thread from the operating system's random source; the first key is
// advanced by one after every call, so equal inputs give unrelated values.
std::uint64_t thread_keyed_hash(std::span<const std::uint8_t> data);

} // namespace velm::crypto
