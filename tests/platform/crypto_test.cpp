/*
 * Checks the SipHash variants and the Base64 encoder against fixed known answers. SipHash inputs
 * are runs of counting bytes whose lengths fall on and around its 8-byte blocks. The thread-keyed
 * hash has no fixed answer, so it is tested for distinct results instead.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto/base64.h"
#include "platform/crypto/siphash.h"

namespace velm::crypto {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n)
{
    std::vector<std::uint8_t> data(n);
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    return data;
}

TEST(SipHash, ReferenceVectors24)
{
    // Key 00..0f, message 00..n-1, from the algorithm's reference vectors.
    const std::uint64_t k0 = 0x0706050403020100ULL;
    // Key bytes 08 to 0f read as a little-endian number, so 08 ends up in the lowest place.
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    const struct {
        std::size_t length;
        std::uint64_t expected;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {1, 0x74f839c593dc67fdULL},
        {2, 0x0d6c8009d9a94f5aULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    // The extra parentheses around the call keep the comma in the template arguments from
    // splitting the macro's arguments.
    for (const auto& c : cases)
        EXPECT_EQ((siphash<2, 4>(k0, k1, counting_bytes(c.length))), c.expected) << c.length;
}

TEST(SipHash, Vectors13WithZeroKey)
{
    // SipHash-1-3 under the all-zero key, message 00..n-1; covers partial,
    // whole and multi-block inputs.
    const struct {
        // Lengths 7, 8 and 9 sit around one block, 15 to 17 around two; 63 is seven whole blocks
        // and a tail of 7 bytes.
        std::size_t length;
        std::uint64_t expected;
    } cases[] = {
        {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},  {3, 0x4d4c9a4a8ef6e0adULL},
        {7, 0x2f098ab0c751325aULL},   {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},
        {15, 0xf30eb725bb91c9eaULL},  {16, 0x8972188433a5c5b7ULL}, {17, 0x4883c49a2c009c1dULL},
        {63, 0x385d3e39e5f37359ULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(siphash13(0, 0, counting_bytes(c.length)), c.expected) << c.length;
}

TEST(SipHash, ThreadKeyAdvancesOnEveryUse)
{
    // The same input never hashes to the same value twice in a row.
    const std::vector<std::uint8_t> input(16, 0x5a);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(thread_keyed_hash(input));
    // A full set means that no two of the 64 results agree, which is stricter than comparing
    // neighbours.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        std::string in = c.in;
        EXPECT_EQ(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size())), c.out);
    }
    // These bytes split into the 6-bit values 62, 63, 62, 63, which covers the two symbols of the
    // standard alphabet that the text cases above do not reach.
    const std::vector<std::uint8_t> high{0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(high), "+/+/");
}

} // namespace
} // namespace velm::crypto
