#include "platform/fs/read_capped.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/unique_fd.h"

namespace velm::fs {

std::expected<std::vector<std::uint8_t>, int> read_capped(const std::filesystem::path& path, std::size_t cap,
                                                          Follow follow)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (follow == Follow::no_final_link)
        flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd)
        return std::unexpected(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(errno);
    if (!S_ISREG(info.st_mode))
        return std::unexpected(EINVAL);

    std::vector<std::uint8_t> data;
    // The size is only a hint: the file may grow or shrink while it is read.
    data.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), cap));
    std::size_t done = 0;
    while (done < cap) {
        if (done == data.size())
            data.resize(std::min(cap, std::max<std::size_t>(data.size() * 2, 64 * 1024)));
        auto got = ::read(fd.get(), data.data() + done, data.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    return data;
}

} // namespace velm::fs
