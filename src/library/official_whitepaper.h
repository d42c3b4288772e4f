#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "file_io/file_state.h"
#include "library/library_state.h"

namespace velm::library {

// An unforced sync asks the download host again only after this long.
inline constexpr std::chrono::seconds whitepaper_sync_interval{600};

// Fetches the newest whitepaper edition for `lang` into the library folder when
// it is neither the built-in sample nor already there as a verified copy.
// Answers whether a new copy was written, or a reason code.
std::expected<bool, std::string> sync_whitepaper_edition(const LibraryState& state, std::string_view lang, bool force,
                                                         const SampleLoader& loader);

// Stages the newest verified whitepaper copy that the cached catalog names for
// `lang`, else the built-in sample, as a one-shot selection. No network.
std::expected<file_io::SelectedFile, std::string> open_official_whitepaper(const LibraryState& state,
                                                                           const file_io::FileState& files,
                                                                           std::string_view lang,
                                                                           const SampleLoader& loader);

} // namespace velm::library
