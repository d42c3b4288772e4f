/*
 * Unpacks a gzip-compressed tar through libarchive, writing entries one by one as they are read.
 * Each entry has its name cleaned, its type and mode checked and its top folder compared with the
 * first entry's before anything is created for it. Folders are then made level by level and file
 * data is copied in pieces against a running byte total. The first failure returns at once and
 * leaves earlier entries on disk; success returns the common top folder.
 */
#include "updater/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/fs/unique_fd.h"

namespace velm::updater {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(std::string_view code)
{
    return std::unexpected(std::string(code));
}

struct ArchiveDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// The entry's path as plain relative parts: a leading "./" and a folder's
// trailing "/" are dropped; anything else unusual refuses the entry.
std::optional<std::string> clean_path(const char* raw)
{
    if (!raw)
        return std::nullopt;
    std::string_view path(raw);
    // "./app/bin/" becomes "app/bin". The entry "./" alone ends up empty and is refused below.
    while (path.starts_with("./"))
        path.remove_prefix(2);
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.empty() || path.size() > 1024 || path.front() == '/')
        return std::nullopt;
    std::size_t start = 0;
    // The bound is <= so that an empty last part is seen too: "a//" has been cut to "a/", and the
    // round at start 2 finds the empty part and refuses it.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        start = end + 1;
    }
    for (char c : path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters, which would refuse non-ASCII names.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\')
            return std::nullopt;
    }
    return std::string(path);
}

// Makes one folder level; an existing folder (not a link) is fine.
bool make_folder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    struct stat info {};
    // errno is tested first because lstat may overwrite it. lstat does not follow a link, so a
    // link to a folder is not taken for a folder.
    return errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes every folder of `relative` below `root`, each checked to be a folder.
bool make_folders(const fs::path& root, const fs::path& relative)
{
    // The root itself is not created or checked, only the levels below it.
    fs::path at = root;
    for (const auto& part : relative) {
        at /= part;
        if (!make_folder(at))
            return false;
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size)
{
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        auto n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Outcome<fs::path> extract_release_archive(const fs::path& archive_path, const fs::path& destination,
                                          const ExtractLimits& limits)
{
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO; the type check that follows
    // then refuses it.
    velm::fs::UniqueFd input(::open(archive_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat input_info {};
    if (!input || ::fstat(input.get(), &input_info) != 0 || !S_ISREG(input_info.st_mode))
        return fail(codes::extract_failed);

    // Declared after input, so it is freed first, while the descriptor it reads from is still
    // open.
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_open_fd(reader.get(), input.get(), 65'536) != ARCHIVE_OK)
        return fail(codes::extract_failed);
    // Only a gzip stream is taken: a bare tar or another compression is refused.
    bool checked_filter = false;

    std::optional<std::string> top;
    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    std::vector<char> buffer(65'536);
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return fail(codes::extract_failed);
        if (!checked_filter) {
            // libarchive counts its plain pass-through stage as a filter, so a single gzip layer
            // gives 2. A bare tar gives 1, and gzip within gzip gives more.
            if (archive_filter_count(reader.get()) != 2 || archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
                return fail(codes::extract_invalid);
            checked_filter = true;
        }
        // Counted before the comparison: with a limit of 20,000 the 20,001st entry is refused.
        if (++entries > limits.entries)
            return fail(codes::extract_invalid);

        auto path = clean_path(archive_entry_pathname(entry));
        if (!path)
            return fail(codes::extract_invalid);
        auto type = archive_entry_filetype(entry);
        auto mode = archive_entry_mode(entry);
        // A hard link can carry the type of a regular file, so the link fields are checked besides
        // the type.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR) || (mode & (S_ISUID | S_ISGID | S_ISVTX)))
            return fail(codes::extract_invalid);

        fs::path relative(*path);
        std::string first = relative.begin()->string();
        // The first entry sets the folder for the rest: after "app/bin/x", the entry "app/readme"
        // passes and "other/x" is refused.
        if (!top)
            top = first;
        if (first != *top)
            return fail(codes::extract_invalid);

        if (type == AE_IFDIR) {
            if (!make_folders(destination, relative))
                return fail(codes::extract_invalid);
            continue;
        }
        // A regular file needs a folder to live in.
        if (!relative.has_parent_path() || relative.parent_path().empty())
            return fail(codes::extract_invalid);
        // An archive may list a file without listing its folders, so they are made here when
        // needed.
        if (!make_folders(destination, relative.parent_path()))
            return fail(codes::extract_invalid);
        auto target = destination / relative;
        // One execute bit for anyone is enough: 0744 gives 0755, while 0600 gives 0644.
        mode_t file_mode = (mode & 0111) ? 0755 : 0644;
        // O_EXCL makes a repeated path fail with EEXIST, so a later entry cannot overwrite an
        // earlier one.
        velm::fs::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
        if (!out)
            return fail(errno == EEXIST ? codes::extract_invalid : codes::extract_failed);
        for (;;) {
            auto n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (n < 0)
                return fail(codes::extract_failed);
            if (n == 0)
                break;
            // Counts the bytes actually unpacked, not the size stated in the header, and does so
            // before writing, so the limit is not exceeded on disk.
            total += static_cast<std::uint64_t>(n);
            if (total > limits.total_bytes)
                return fail(codes::extract_invalid);
            if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)))
                return fail(codes::extract_failed);
        }
        // The umask may have taken bits away; the tree's modes are its own.
        if (::fchmod(out.get(), file_mode) != 0 || out.close() != 0)
            return fail(codes::extract_failed);
    }
    // An archive without entries ends here, having never reached the gzip check either.
    if (!top)
        return fail(codes::extract_invalid);
    struct stat info {};
    auto root = destination / *top;
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail(codes::extract_invalid);
    return root;
}

} // namespace velm::updater
