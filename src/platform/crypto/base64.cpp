/*
 * Encodes bytes as Base64 text, three input bytes to four characters, and pads a short last group.
 */
#include "platform/crypto/base64.h"

namespace velm::crypto {

std::string base64_encode(std::span<const std::uint8_t> data)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    std::size_t o = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[o++] = alphabet[(n >> 18) & 63];
        out[o++] = alphabet[(n >> 12) & 63];
        out[o++] = alphabet[(n >> 6) & 63];
        out[o++] = alphabet[n & 63];
    }
    const auto rest = data.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. The single byte 0x4D gives n = 0x4D0000, so
        // indexes 19 and 16, and the text "TQ==".
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (rest == 2)
            n |= std::uint32_t(data[i + 1]) << 8;
        out[o++] = alphabet[(n >> 18) & 63];
        out[o++] = alphabet[(n >> 12) & 63];
        out[o++] = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

} // namespace velm::crypto
