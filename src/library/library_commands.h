#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/library_state.h"

namespace velm::library {

// Command `fetch_library_catalog`: {"status":"available","data":{"catalog":...}}.
// With `bundled_only` the built-in catalog is answered without touching the
// network or the library folder.
nlohmann::json fetch_library_catalog(const LibraryState& state, std::string_view region,
                                     std::optional<bool> bundled_only, const SampleLoader& loader);

} // namespace velm::library
