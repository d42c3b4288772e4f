#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace velm::updater {

inline constexpr std::string_view manifest_schema = "velm.reader.release/1";
inline constexpr std::string_view manifest_product = "VELM Reader";

// One downloadable file of a release manifest.
struct ReleaseArtifact {
    std::string file_name;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string url;
    std::optional<std::string> mirror_url;
};

// "platforms" or "downloads": platform key to artifact, in the document's order.
using PlatformArtifacts = std::vector<std::pair<std::string, ReleaseArtifact>>;

// The manifest as written, before any rule beyond its shape is applied.
struct RawReleaseManifest {
    std::string schema;
    std::string product;
    std::optional<std::string> platform;
    std::string version;
    std::uint32_t build = 0;
    std::string published_at;
    std::optional<ReleaseArtifact> artifact;
    std::optional<PlatformArtifacts> platforms;
    std::optional<PlatformArtifacts> downloads;
    std::optional<std::string> download_page_zh;
    std::optional<std::string> download_page_en;
    std::optional<std::string> download_page_domestic;
    std::string release_notes_zh;
    std::string release_notes_en;
};

// A release that passed every rule; nothing else produces one.
struct ValidatedRelease {
    std::string version;
    std::uint32_t build = 0;
    std::string published_at;
    std::string file_name;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string url;
    std::optional<std::string> mirror_url;
    std::string download_page_zh;
    std::string download_page_en;
    std::string download_page_domestic;
    std::string release_notes_zh;
    std::string release_notes_en;
};

// Reads a manifest body: one JSON object, no repeated key in any object,
// every listed key of its type. Nothing for anything else.
std::optional<RawReleaseManifest> read_release_manifest(std::span<const std::uint8_t> body);

std::optional<ValidatedRelease> parse_and_validate_manifest_for_platform(std::span<const std::uint8_t> body,
                                                                          std::string_view platform_key);

std::optional<ReleaseArtifact> select_platform_artifact(std::optional<PlatformArtifacts> map,
                                                        std::string_view platform_key);

const std::vector<std::string_view>& platform_aliases(std::string_view platform_key);

using Semver = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
std::optional<Semver> parse_semver(std::string_view text);

bool is_newer_release(std::string_view candidate_version, std::uint32_t candidate_build,
                      std::string_view current_version, std::uint32_t current_build);

// Drops control characters, keeps at most 360 characters, trims.
std::string sanitize_note(std::string_view text);

} // namespace velm::updater
