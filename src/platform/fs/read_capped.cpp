#include "platform/fs/read_capped.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/unique_fd.h"

namespace velm::fs {

namespace {

// Reads into `buffer`, retrying on EINTR: the count read (0 at the end), or -1
// with errno set.
ssize_t read_some(int fd, std::uint8_t* buffer, std::size_t size)
{
    for (;;) {
        auto got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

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
    // Whatever lies past the expected size is read into a small buffer of its
    // own and appended, so the document's buffer keeps exactly the file's size
    // (it is held as long as the document is open) unless the file grew since
    // fstat; finding the end costs one short read, not a buffer twice as big.
    std::array<std::uint8_t, 64 * 1024> more;
    std::size_t done = 0;
    while (done < cap) {
        const bool in_place = done < data.size();
        std::uint8_t* target = in_place ? data.data() + done : more.data();
        std::size_t room = in_place ? data.size() - done : std::min(more.size(), cap - done);
        auto got = read_some(fd.get(), target, room);
        if (got < 0)
            return std::unexpected(errno);
        if (got == 0)
            break;
        if (!in_place)
            data.insert(data.end(), more.begin(), more.begin() + got);
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    if (data.capacity() > data.size())
        data.shrink_to_fit();
    return data;
}

} // namespace velm::fs
