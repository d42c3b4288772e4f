/*
 * Turns catalog and whitepaper commands into JSON replies, passing the work to the library
 * functions and wrapping their result in available or failed.
 */
#include "library/library_commands.h"

#include "file_io/reply.h"
#include "library/catalog_pipeline.h"
#include "library/official_whitepaper.h"
#include "library/whitepaper.h"

namespace velm::library {

nlohmann::json fetch_library_catalog(const LibraryState& state, std::string_view region,
                                     std::optional<bool> bundled_only, const SampleLoader& loader)
{
    // An absent flag counts as false and takes the fetching branch. Neither branch yields an error
    // to report, so this command has no failed reply.
    LibraryPublicCatalog catalog =
        bundled_only.value_or(false)
            ? build_public_catalog(builtin_catalog_document(state, loader), "builtin", std::nullopt, state, loader)
            : fetch_catalog(state, region, loader);
    return file_io::available({{"catalog", to_public_json(catalog)}});
}

nlohmann::json sync_official_whitepaper(const LibraryState& state, std::string_view lang, std::optional<bool> force,
                                        const SampleLoader& loader)
{
    auto updated = sync_whitepaper_edition(state, lang, force.value_or(false), loader);
    // Tests for an error, not for the value: whatever the sync reports in `updated` is a
    // successful reply.
    if (!updated)
        return file_io::failed(updated.error());
    return file_io::available({{"updated", *updated}});
}

nlohmann::json open_official_whitepaper_reply(const LibraryState& state, const file_io::FileState& files,
                                              std::string_view lang, const SampleLoader& loader)
{
    auto selected = open_official_whitepaper(state, files, lang, loader);
    if (!selected)
        return file_io::failed(selected.error());
    return file_io::available({{"file", *selected}});
}

} // namespace velm::library
