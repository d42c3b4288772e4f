#pragma once

#include <cstdint>
#include <span>

namespace velm::crypto {

// Fills `out` from the operating system's random source (getrandom). A source
// that cannot answer is a broken platform invariant and stops the program.
void random_bytes(std::span<std::uint8_t> out);
// The same, answering false instead when the source fails (for callers that
// can report it). Asks for at most 256 bytes at a time.
bool try_random_bytes(std::span<std::uint8_t> out);

std::uint64_t random_u64();

} // namespace velm::crypto
