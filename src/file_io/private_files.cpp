/*
 * Replaces files atomically and prepares the private folders they live in. Both public writes
 * build a temporary name from the process id and a keyed hash, then hand an AtomicWrite recipe to
 * one routine, which creates the sibling, fills and flushes it, and renames it over the
 * destination. The process id in the name later lets the orphan sweep tell an abandoned temporary
 * from one still being written. Directory creation is separate: the writes need an existing parent
 * and do not make one.
 */
#include "file_io/private_files.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/crypto/siphash.h"
#include "platform/fs/unique_fd.h"

namespace velm::file_io {

namespace fs = std::filesystem;

namespace {

// True when `path` equals `root` or lies below it, compared component by component.
bool within(const fs::path& path, const fs::path& root)
{
    // Comparing whole components keeps "/a/bc" outside "/a/b", which a plain text prefix test
    // would let in.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty())
            continue; // a trailing separator of the root
        if (p == path.end() || *p != *r)
            return false;
        ++p;
    }
    return true;
}

// A 16-hex-digit value that makes a temporary name unpredictable and distinct
// between calls: SipHash-1-3 over the process id and the data length under
// this thread's advancing keys.
std::string temp_suffix(std::uint32_t pid, std::size_t length)
{
    // Both numbers are laid out lowest byte first, four for the process id and eight for the
    // length: id 258 (0x102) starts the input with 2, 1, 0, 0.
    std::array<std::uint8_t, 12> input{};
    for (int i = 0; i < 4; ++i)
        input[i] = static_cast<std::uint8_t>(pid >> (8 * i));
    const auto len = static_cast<std::uint64_t>(length);
    for (int i = 0; i < 8; ++i)
        input[4 + i] = static_cast<std::uint8_t>(len >> (8 * i));
    return fmt::format("{:016x}", crypto::thread_keyed_hash(input));
}

// Only `unsafe` makes atomic_write refuse by itself; a missing destination is the normal case of a
// first save.
enum class Examined { missing, regular_or_other, unsafe, failed };

// lstat: a symbolic link or a directory is unsafe to write over.
Examined examine_destination(const fs::path& destination)
{
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0)
        return errno == ENOENT ? Examined::missing : Examined::failed;
    if (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode))
        return Examined::unsafe;
    return Examined::regular_or_other;
}

// Takes the code as an argument because cleanup calls such as unlink may overwrite errno before
// the error is built. The empty text makes message() fall back to strerror.
WriteError errno_error(int code)
{
    return WriteError{code, {}};
}

// What differs between the two public writes. `temp_name` must begin with `temp_prefix`, or the
// sweep after a later write would not recognise the leftover.
struct AtomicWrite {
    // The temporary's name is `temp_prefix`, the process id, "-", 16 hex digits and ".tmp".
    std::string temp_prefix;
    std::string temp_name;
    mode_t mode;
    // fchmod to `mode` after creation, so the umask cannot widen or narrow it.
    bool exact_mode;
    // Whether the rename itself is flushed; the file's data is synced in either case.
    bool sync_directory;
};

// Loops because write may accept only part of the data: if 4 of 10 bytes go out, the next call
// starts at offset 4 with 6 left. After false, errno is still the one write set, and the caller
// reports it.
bool write_all(int fd, std::span<const std::uint8_t> data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        auto wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

WriteResult atomic_write(const fs::path& destination, std::span<const std::uint8_t> data, const AtomicWrite& how)
{
    const auto parent = destination.parent_path();
    // A bare "notes.txt" has no parent and "/a/" has no file name, so both end here before
    // anything is created.
    if (parent.empty() || !destination.has_filename())
        return std::unexpected(WriteError{0, write_errors::missing_parent_dir});
    if (examine_destination(destination) == Examined::unsafe)
        return std::unexpected(WriteError{0, write_errors::unsafe_destination});

    // The temporary sits beside the destination because rename cannot cross file systems.
    const auto temp = parent / how.temp_name;
    velm::fs::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, how.mode));
    if (!fd)
        return std::unexpected(errno_error(errno));

    // For failures while the descriptor is open. The argument is evaluated before the body runs,
    // so the errno passed in is the one of the failed step.
    auto fail = [&](int code) -> WriteResult {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(errno_error(code));
    };
    if (how.exact_mode && ::fchmod(fd.get(), how.mode) != 0)
        return fail(errno);
    if (!write_all(fd.get(), data))
        return fail(errno);
    // The data must reach storage before the rename; otherwise a crash could leave the
    // destination's name on an incomplete file.
    if (::fdatasync(fd.get()) != 0)
        return fail(errno);
    // Some file systems report a delayed write error only at close, so the result is checked while
    // the old file is still in place.
    if (fd.close() != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_error(code));
    }

    // The destination may have been swapped for a link while the data was written.
    if (examine_destination(destination) == Examined::unsafe) {
        ::unlink(temp.c_str());
        return std::unexpected(WriteError{0, write_errors::unsafe_destination});
    }
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(errno_error(code));
    }
    // From the rename on, the write counts as done; neither the directory sync nor the sweep can
    // turn it into a failure.
    if (how.sync_directory)
        sync_parent_dir(parent);
    remove_orphaned_temporaries(parent, how.temp_prefix);
    return {};
}

// The process id of a name `<prefix><pid>-<16 hex>.tmp`, or nothing.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view prefix)
{
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t hex_digits = 16;
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    // With prefix ".velm-save-", the name ".velm-save-4242-0123456789abcdef.tmp" is now
    // "4242-0123456789abcdef": the dash is at 4 and 21 - 4 - 1 leaves the 16 digits. At most nine
    // decimal digits are taken, so the sum below fits a 32-bit pid_t.
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || name.size() - dash - 1 != hex_digits)
        return std::nullopt;
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    for (char c : name.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    // Zero must not get through: kill would take it as the caller's process group, not as one
    // process.
    if (pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace

void remove_orphaned_temporaries(const fs::path& directory, std::string_view prefix)
{
    // An empty prefix would match names that belong to no particular writer.
    if (prefix.empty())
        return;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd); // closedir closes fd
    // A failed fdopendir does not take over the descriptor, so it is closed by hand.
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const auto owner = temporary_owner(name, prefix);
        // Another thread of this process may be in the middle of its own write. For other ids, a
        // kill refused with EPERM still proves that the process exists, so its file stays.
        if (!owner || *owner == self)
            continue;
        // Only a process that no longer exists has given up its temporary.
        if (::kill(*owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// A fixed text wins over the code, which is 0 in that case.
std::string WriteError::message() const
{
    if (!text.empty())
        return std::string(text);
    return std::strerror(code);
}

std::optional<DataRoot> app_data_root()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::nullopt;
    // ensure_private_dir refuses relative paths, so a relative HOME is turned down here already.
    fs::path path(home);
    if (!path.is_absolute())
        return std::nullopt;
    return DataRoot{path, path / fs::path(data_root_relative)};
}

bool ensure_private_dir(const fs::path& trust_root, const fs::path& target)
{
    if (!trust_root.is_absolute() || !target.is_absolute() || !within(target, trust_root))
        return false;
    // `within` compares names only: "/home/u/../v" passes it for the root "/home/u" yet leads
    // elsewhere.
    for (const auto& part : target)
        if (part == "." || part == "..")
            return false;

    // As paths, "/home/u/" and "/home/u" are unequal, and the comparison with `current` below
    // needs the second form.
    auto root = trust_root;
    if (!root.has_filename() && root.has_relative_path())
        root = root.parent_path(); // drop a trailing separator

    // Grows by one component per round, "/", "/home", "/home/u", so a link or plain file anywhere
    // on the way is noticed before going deeper. Directories that already exist keep their mode.
    fs::path current;
    for (const auto& part : target) {
        if (part.empty())
            continue; // a trailing separator
        current /= part;
        struct stat info {};
        if (::lstat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return false;
            continue;
        }
        if (errno != ENOENT)
            return false;
        // The trust root and everything above it must already exist.
        if (current == root || !within(current, root))
            return false;
        if (::mkdir(current.c_str(), 0777) != 0) {
            // Another process may have made it meanwhile.
            if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return false;
            continue;
        }
        velm::fs::UniqueFd dir(::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir)
            (void)::fchmod(dir.get(), 0700);
    }
    return true;
}

// A rename changes the directory, not the file, so syncing the file alone does not make the new
// name durable.
void sync_parent_dir(const fs::path& directory)
{
    velm::fs::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        (void)::fsync(fd.get());
}

WriteResult write_private_file(const fs::path& destination, std::span<const std::uint8_t> data, mode_t mode)
{
    const auto pid = static_cast<std::uint32_t>(::getpid());
    auto prefix = fmt::format(".{}.", destination.filename().string());
    // The name copies the prefix before the prefix is moved into the recipe below. For
    // "settings.json" the prefix is ".settings.json.", so each destination sweeps only its own
    // leftovers.
    auto name = fmt::format("{}{}-{}.tmp", prefix, pid, temp_suffix(pid, data.size()));
    AtomicWrite how{std::move(prefix), std::move(name), mode, true, true};
    return atomic_write(destination, data, how);
}

WriteResult write_atomic_original(const fs::path& destination, std::span<const std::uint8_t> data)
{
    const auto pid = static_cast<std::uint32_t>(::getpid());
    // With no fchmod the umask applies: 0666 under umask 022 gives 0644. The prefix is fixed, so a
    // save also sweeps leftovers of saves to other files in the same folder.
    AtomicWrite how{".velm-save-", fmt::format(".velm-save-{}-{}.tmp", pid, temp_suffix(pid, data.size())), 0666, false, false};
    return atomic_write(destination, data, how);
}

} // namespace velm::file_io
