/*
 * Holds the state that library commands share: memos behind one mutex, a transport, and the rule
 * for where library files live. The lookups return copies, so callers hold no reference into the
 * memos once the lock is released.
 */
#include "library/library_state.h"

#include "file_io/private_files.h"

namespace velm::library {

LibraryState LibraryState::make_default()
{
    return LibraryState(std::make_shared<GuardedInner>(),
                        std::make_shared<HttpLibraryTransport>(HttpLibraryTransport::default_client()));
}

LibraryState::LibraryState(std::shared_ptr<GuardedInner> inner, std::shared_ptr<LibraryTransport> transport)
    : m_inner(std::move(inner))
    , m_transport(std::move(transport))
{
}

std::optional<std::string> LibraryState::etag(const std::string& key) const
{
    return with_inner([&](LibraryInner& inner) -> std::optional<std::string> {
        auto it = inner.etags.find(key);
        if (it == inner.etags.end())
            return std::nullopt;
        return it->second;
    });
}

void LibraryState::remember_etag(const std::string& key, const std::string& etag) const
{
    with_inner([&](LibraryInner& inner) { inner.etags[key] = etag; });
}

// Nothing comes back in two cases: the cache came from another URL or none, or its answer carried
// no ETag.
std::optional<std::string> LibraryState::cache_etag(const std::string& url) const
{
    return with_inner([&](LibraryInner& inner) -> std::optional<std::string> {
        if (!inner.cache_origin || inner.cache_origin->url != url)
            return std::nullopt;
        return inner.cache_origin->etag;
    });
}

std::optional<CacheOrigin> LibraryState::cache_origin() const
{
    return with_inner([](LibraryInner& inner) { return inner.cache_origin; });
}

void LibraryState::remember_cache_origin(CacheOrigin origin) const
{
    with_inner([&](LibraryInner& inner) { inner.cache_origin = std::move(origin); });
}

std::optional<LibraryLocation> LibraryState::library_location() const
{
    auto override_path = with_inner([](LibraryInner& inner) { return inner.root_override; });
    if (override_path) {
        // The parent becomes the trust root, so an override needs one: /tmp/lib gives /tmp and
        // /tmp/lib, while a bare name has no parent and / is its own, and both give nothing.
        if (!override_path->has_parent_path() || override_path->parent_path() == *override_path)
            return std::nullopt;
        return LibraryLocation{override_path->parent_path(), *override_path};
    }
    auto root = file_io::app_data_root();
    if (!root)
        return std::nullopt;
    // The trust root is the home directory rather than the data root, so the data root itself lies
    // below the boundary for creating folders.
    return LibraryLocation{root->home, root->root / "Library"};
}

} // namespace velm::library
