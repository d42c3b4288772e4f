/*
 * Fills buffers from getrandom and builds 64-bit values from them. random_bytes and random_u64
 * both rely on the loop in try_random_bytes and abort the program when it fails.
 */
#include "platform/crypto/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace velm::crypto {

bool try_random_bytes(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        std::size_t piece = out.size() - done < 256 ? out.size() - done : 256;
        auto got = ::getrandom(out.data() + done, piece, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered anything, so ask again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked for; the loop goes on from the count
        // reached.
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void random_bytes(std::span<std::uint8_t> out)
{
    if (!try_random_bytes(out)) {
        std::fputs("native reader startup failed: no random source\n", stderr);
        std::abort();
    }
}

std::uint64_t random_u64()
{
    std::uint8_t buffer[8];
    random_bytes(buffer);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(buffer[i]) << (8 * i);
    return value;
}

} // namespace velm::crypto
