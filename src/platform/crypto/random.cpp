#include "platform/crypto/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace velm::crypto {

void random_bytes(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::fputs("native reader startup failed: no random source\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(got);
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
