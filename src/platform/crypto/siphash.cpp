/*
 * Computes the keyed SipHash of a byte span: whole 8-byte words are mixed in first, then a final
 * word with the leftover bytes and the length, then the finalisation rounds. thread_keyed_hash
 * runs the 1-3 variant on a key pair that belongs to the calling thread, so it needs no lock.
 */
#include "platform/crypto/siphash.h"

#include <bit>

#include "platform/crypto/random.h"

namespace velm::crypto {

namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

// Reads n bytes, lowest first, whatever the host's byte order. n must be at most 8, as a larger
// shift would be undefined.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value |= std::uint64_t(p[i]) << (8 * i);
    return value;
}

} // namespace

template<int c, int d>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data)
{
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        auto m = load_le(data.data() + i, 8);
        s.v3 ^= m;
        for (int r = 0; r < c; ++r)
            s.round();
        s.v0 ^= m;
    }
    // The top byte holds the length modulo 256, the low bytes the 0 to 7 left over. For 13 bytes,
    // whole is 8, five bytes are loaded and the top byte is 13.
    auto last = (std::uint64_t(data.size() & 0xff) << 56) | load_le(data.data() + whole, data.size() - whole);
    s.v3 ^= last;
    for (int r = 0; r < c; ++r)
        s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int r = 0; r < d; ++r)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template body is in this file, so other files can link only the variants instantiated here.
template std::uint64_t siphash<1, 3>(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>);
template std::uint64_t siphash<2, 4>(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>);

std::uint64_t thread_keyed_hash(std::span<const std::uint8_t> data)
{
    struct Keys {
        std::uint64_t k0 = random_u64();
        std::uint64_t k1 = random_u64();
    };
    thread_local Keys keys;
    auto value = siphash13(keys.k0, keys.k1, data);
    ++keys.k0;
    return value;
}

} // namespace velm::crypto
