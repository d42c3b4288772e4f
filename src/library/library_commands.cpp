#include "library/library_commands.h"

#include "file_io/reply.h"
#include "library/catalog_pipeline.h"
#include "library/whitepaper.h"

namespace velm::library {

nlohmann::json fetch_library_catalog(const LibraryState& state, std::string_view region,
                                     std::optional<bool> bundled_only, const SampleLoader& loader)
{
    LibraryPublicCatalog catalog =
        bundled_only.value_or(false)
            ? build_public_catalog(builtin_catalog_document(state, loader), "builtin", std::nullopt, state, loader)
            : fetch_catalog(state, region, loader);
    return file_io::available({{"catalog", to_public_json(catalog)}});
}

} // namespace velm::library
