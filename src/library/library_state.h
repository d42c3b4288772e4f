#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "file_io/original_file.h"
#include "library/library_transport.h"

namespace velm::library {

// A built-in sample document by slug, or nothing; library code reaches the
// built-in samples only through this.
using SampleLoader = std::function<std::optional<file_io::OriginalFile>(std::string_view slug)>;

// The account's region as the library needs it: "domestic" or "overseas".
class RegionSource {
public:
    virtual ~RegionSource() = default;
    std::string active_region_str() const { return active_region_impl(); }

protected:
    virtual std::string active_region_impl() const = 0;
};

// Stands in for the account until it exists.
class OverseasRegion final : public RegionSource {
protected:
    std::string active_region_impl() const override { return "overseas"; }
};

// Key of a verified copy in the library folder: path, size, modification time
// in nanoseconds since the Unix epoch.
using DownloadKey = std::tuple<std::string, std::uint64_t, std::int64_t>;

// Where the catalog cache file's content came from: the URL it was fetched
// from and that answer's ETag. Set only after the file was written.
struct CacheOrigin {
    std::string url;
    std::optional<std::string> etag;
};

// The library's memos; nothing here outlives the run.
struct LibraryInner {
    std::optional<std::filesystem::path> root_override;
    std::map<std::string, std::string> etags;
    std::optional<CacheOrigin> cache_origin;
    std::map<std::string, std::chrono::steady_clock::time_point> last_sync;
    std::map<DownloadKey, std::string> downloaded_digests;
    std::map<std::string, std::pair<std::uint64_t, std::string>> builtin_digests;
};

struct GuardedInner {
    std::mutex mutex;
    LibraryInner inner;
};

// Where the library keeps its files: the folder, and the root above which no
// folder is created.
struct LibraryLocation {
    std::filesystem::path trust_root;
    std::filesystem::path folder;
};

// The library's managed state. Copies share the same memos and transport. The
// lock is held only for single lookups and inserts, never across a request,
// a file access or a digest.
class LibraryState {
public:
    // The memos empty and the real HTTPS transport (without a client when it
    // cannot be built).
    static LibraryState make_default();
    LibraryState(std::shared_ptr<GuardedInner> inner, std::shared_ptr<LibraryTransport> transport);

    LibraryTransport& transport() const { return *m_transport; }

    // Runs `fn` on the memos under the lock.
    template<typename Fn>
    auto with_inner(Fn&& fn) const
    {
        std::lock_guard lock(m_inner->mutex);
        return fn(m_inner->inner);
    }

    std::optional<std::string> etag(const std::string& key) const;
    void remember_etag(const std::string& key, const std::string& etag) const;

    // The ETag to send to `url` for a catalog: the one its answer carried when
    // the cache file was last written from it, else none. A not-modified
    // answer then always means "what the cache holds".
    std::optional<std::string> cache_etag(const std::string& url) const;
    std::optional<CacheOrigin> cache_origin() const;
    void remember_cache_origin(CacheOrigin origin) const;

    // The library folder: "Library" in the application data root, or the
    // override; nothing without a home directory.
    std::optional<LibraryLocation> library_location() const;

private:
    std::shared_ptr<GuardedInner> m_inner;
    std::shared_ptr<LibraryTransport> m_transport;
};

} // namespace velm::library
