#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_io/bookshelf_file.h"
#include "file_io/file_state.h"
#include "file_io/private_files.h"
#include "library/catalog_records.h"
#include "library/library_state.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/caller_window.h"

namespace velm::library {

// The catalog work for a command: the cached catalog's, else the built-in
// whitepaper, else the remote catalog's (which is then cached).
// "reader.library.slug-invalid" or "reader.library.asset-not-found".
std::expected<CatalogWorkDisk, std::string> resolve_catalog_work(const LibraryState& state, std::string_view slug,
                                                                 std::string_view region, const SampleLoader& loader);

struct DownloadOutcome {
    LibraryPublicWork work;
    bool already_downloaded = false;
    std::vector<file_io::BookshelfPublicItem> items;
};

struct OpenOutcome {
    file_io::SelectedFile file;
    std::vector<file_io::BookshelfPublicItem> items;
};

// An edition as it may be saved: the edition and bytes that verified.
struct LocalAsset {
    CatalogEditionDisk edition;
    file_io::Bytes bytes;
};

// Puts the edition on the bookshelf: the built-in sample when it matches, else
// a verified copy in the library folder, else a fresh download that verified.
std::expected<DownloadOutcome, std::string> download_asset(const LibraryState& state, const file_io::FileState& files,
                                                           std::string_view slug, std::string_view lang,
                                                           std::string_view region, const SampleLoader& loader);

// Stages the built-in sample or the verified copy as a one-shot selection;
// never downloads ("reader.library.not-downloaded").
std::expected<OpenOutcome, std::string> open_asset(const LibraryState& state, const file_io::FileState& files,
                                                   std::string_view slug, std::string_view lang,
                                                   std::string_view region, const SampleLoader& loader);

std::expected<LocalAsset, std::string> read_verified_local_asset(const LibraryState& state, std::string_view slug,
                                                                 std::string_view lang, std::string_view region,
                                                                 const SampleLoader& loader);

// Writes a saved copy; `write_atomic_original` unless a test replaces it.
using AssetWriter =
    std::function<file_io::WriteResult(const std::filesystem::path&, std::span<const std::uint8_t>)>;

// Command replies. `open_library_asset` falls back to the official whitepaper
// for "velm-whitepaper" when nothing is downloaded.
nlohmann::json download_library_asset(const LibraryState& state, const file_io::FileState& files,
                                      std::string_view slug, std::string_view lang, std::string_view region,
                                      const SampleLoader& loader);
nlohmann::json open_library_asset(const LibraryState& state, const file_io::FileState& files, std::string_view slug,
                                  std::string_view lang, std::string_view region, const SampleLoader& loader);
nlohmann::json save_library_asset(const shell::CallerWindow& caller, const LibraryState& state,
                                  const file_io::FileState& files, dialogs::Dialogs& dialogs, std::string_view slug,
                                  std::string_view lang, std::string_view region, const SampleLoader& loader,
                                  const AssetWriter& write = file_io::write_atomic_original);

} // namespace velm::library
