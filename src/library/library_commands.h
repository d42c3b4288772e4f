#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "file_io/file_state.h"
#include "library/library_state.h"

namespace velm::library {

// Command `fetch_library_catalog`: {"status":"available","data":{"catalog":...}}.
// With `bundled_only` the built-in catalog is answered without touching the
// network or the library folder.
nlohmann::json fetch_library_catalog(const LibraryState& state, std::string_view region,
                                     std::optional<bool> bundled_only, const SampleLoader& loader);

// Command `sync_official_whitepaper`: {"status":"available","data":{"updated":...}}
// or `failed` with the reason code.
nlohmann::json sync_official_whitepaper(const LibraryState& state, std::string_view lang, std::optional<bool> force,
                                        const SampleLoader& loader);

// Command `open_official_whitepaper`: {"status":"available","data":{"file":...}}
// or `failed` with the reason code.
nlohmann::json open_official_whitepaper_reply(const LibraryState& state, const file_io::FileState& files,
                                              std::string_view lang, const SampleLoader& loader);

} // namespace velm::library
