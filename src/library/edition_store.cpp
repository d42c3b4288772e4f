/*
 * Decides whether bytes from memory, disk or a built-in sample are the edition a catalog entry
 * names, with the SHA-256 digest as the final test. The functions that return bytes verify them on
 * each call, while the two yes-or-no checks go through digest memos in LibraryState. Disk copies
 * are remembered under path, size and modification time, samples under their slug. Loading and
 * hashing happen between the memo accesses, outside the state's lock.
 */
#include "library/edition_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <openssl/sha.h>

#include "library/catalog_parser.h"
#include "library/catalog_text.h"

namespace velm::library {

namespace {

constexpr std::array<std::uint8_t, 4> zip_local_header{0x50, 0x4B, 0x03, 0x04};

// The size test comes first because std::equal reads four bytes from the input whatever its
// length. No digest is compared here: builtin_sample_digest has no expected one and leaves that to
// its caller.
bool looks_like_document(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && bytes.size() <= max_edition_bytes &&
           std::equal(zip_local_header.begin(), zip_local_header.end(), bytes.begin());
}

struct FileFacts {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// Metadata of a regular file of 4 bytes to 16 MiB, not following a final link.
std::optional<FileFacts> stored_copy_facts(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < 4 || size > max_edition_bytes)
        return std::nullopt;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2'000'000'005.
    std::int64_t mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return FileFacts{size, mtime};
}

bool edition_names_a_copy(const CatalogEditionDisk& edition)
{
    return valid_library_file_name(edition.file_name) && is_lower_hex_digest(edition.sha256);
}

} // namespace

// Each byte gives two digits, high half first, so 0x4B becomes 4b and 32 bytes become 64
// characters. Digests are compared as plain strings, so the lower case matters.
std::string sha256_hex(std::span<const std::uint8_t> bytes)
{
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

// The checks run from cheap to costly, and the length test also keeps std::equal inside the input.
// An input that breaks several rules reports the first: three bytes give the size code, whatever
// they hold.
std::expected<void, std::string> verify_velm_payload(std::span<const std::uint8_t> bytes, std::string_view sha256)
{
    if (bytes.size() < 4 || bytes.size() > max_edition_bytes)
        return std::unexpected(std::string("reader.library.size-limit"));
    if (!std::equal(zip_local_header.begin(), zip_local_header.end(), bytes.begin()))
        return std::unexpected(std::string("reader.library.container-invalid"));
    if (sha256_hex(bytes) != sha256)
        return std::unexpected(std::string("reader.library.integrity-mismatch"));
    return {};
}

std::optional<std::pair<std::filesystem::path, std::vector<std::uint8_t>>>
read_verified_edition_from_dir(const std::filesystem::path& folder, const CatalogEditionDisk& edition)
{
    if (!edition_names_a_copy(edition))
        return std::nullopt;
    auto path = folder / edition.file_name;
    if (!stored_copy_facts(path))
        return std::nullopt;
    // The path may have changed since lstat: O_NOFOLLOW refuses a link put in its place, and
    // O_NONBLOCK keeps open from waiting on a FIFO, which the fstat test then rejects.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::vector<std::uint8_t> bytes;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        // The extra byte exposes a file that has grown past the limit: it fills the buffer to
        // max_edition_bytes + 1, which verify_velm_payload refuses. Without it the file would be
        // cut at the limit unnoticed.
        bytes.resize(max_edition_bytes + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    if (!ok || !verify_velm_payload(bytes, edition.sha256))
        return std::nullopt;
    return std::make_pair(path, std::move(bytes));
}

// The memo holds the digest, not a yes or no, so a catalog that now expects another digest gets
// false for the same unchanged file without a read. Only copies that verified are stored; a file
// that fails is read again on the next call.
bool is_edition_downloaded_cached(const LibraryState& state, const std::filesystem::path& folder,
                                  const CatalogEditionDisk& edition)
{
    if (!edition_names_a_copy(edition))
        return false;
    auto path = folder / edition.file_name;
    auto facts = stored_copy_facts(path);
    if (!facts)
        return false;
    DownloadKey key{path.string(), facts->size, facts->mtime_ns};
    auto known = state.with_inner([&](LibraryInner& inner) -> std::optional<std::string> {
        auto it = inner.downloaded_digests.find(key);
        if (it == inner.downloaded_digests.end())
            return std::nullopt;
        return it->second;
    });
    if (known)
        return *known == edition.sha256;
    auto copy = read_verified_edition_from_dir(folder, edition);
    if (!copy)
        return false;
    auto digest = sha256_hex(copy->second);
    state.with_inner([&](LibraryInner& inner) { inner.downloaded_digests[key] = digest; });
    return true;
}

std::optional<std::pair<std::uint64_t, std::string>> builtin_sample_digest(const LibraryState& state,
                                                                           std::string_view slug,
                                                                           const SampleLoader& loader)
{
    std::string key(slug);
    auto known = state.with_inner([&](LibraryInner& inner) -> std::optional<std::pair<std::uint64_t, std::string>> {
        auto it = inner.builtin_digests.find(key);
        if (it == inner.builtin_digests.end())
            return std::nullopt;
        return it->second;
    });
    if (known)
        return known;
    // Checked after the lookup because a memo hit needs no loader; calling an empty std::function
    // would throw.
    if (!loader)
        return std::nullopt;
    auto sample = loader(slug);
    if (!sample || !looks_like_document(sample->data()))
        return std::nullopt;
    std::pair<std::uint64_t, std::string> entry{sample->size(), sha256_hex(sample->data())};
    state.with_inner([&](LibraryInner& inner) { inner.builtin_digests[key] = entry; });
    return entry;
}

bool is_edition_builtin_cached(const LibraryState& state, const CatalogEditionDisk& edition,
                               const SampleLoader& loader)
{
    if (!edition.bundled_sample_slug)
        return false;
    auto digest = builtin_sample_digest(state, *edition.bundled_sample_slug, loader);
    return digest && digest->second == edition.sha256;
}

std::optional<BuiltinEdition> resolve_builtin_edition(const CatalogEditionDisk& edition, const SampleLoader& loader)
{
    if (!edition.bundled_sample_slug || !loader)
        return std::nullopt;
    auto sample = loader(*edition.bundled_sample_slug);
    if (!sample || !verify_velm_payload(sample->data(), edition.sha256))
        return std::nullopt;
    return BuiltinEdition{*edition.bundled_sample_slug, std::move(*sample)};
}

} // namespace velm::library
