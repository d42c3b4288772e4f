#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/updater_state.h"

namespace velm::updater {

// A release tree: <root>/bin/velm-reader, its resources, release.json, and
// SHA256SUMS (every other file of the tree) signed by SHA256SUMS.sig.
inline constexpr std::string_view tree_program = "bin/velm-reader";
inline constexpr std::string_view tree_release_file = "release.json";
inline constexpr std::string_view tree_sums_file = "SHA256SUMS";
inline constexpr std::string_view tree_signature_file = "SHA256SUMS.sig";

// release.json: one object with exactly these four keys.
struct ReleaseJson {
    std::string identifier;
    std::string version;
    std::uint32_t build = 0;
    std::string platform;
};
std::optional<ReleaseJson> parse_release_json(std::span<const std::uint8_t> body);

// SHA256SUMS: lines "<64 lower-case hex>  <relative path>\n", paths in
// strictly increasing byte order, each a plain relative path (no ".", "..",
// empty part or leading "/"), neither of the two signature files listed.
struct SignedFile {
    std::string path;
    std::string sha256;
};
std::optional<std::vector<SignedFile>> parse_signed_list(std::span<const std::uint8_t> body);

using PublicKey = std::array<std::uint8_t, 32>;
// 64 hex digits to a key; nothing for anything else.
std::optional<PublicKey> parse_public_key(std::string_view hex);
// The SHA-256 of the raw key in hex: the name the signer goes by.
std::string key_fingerprint(const PublicKey& key);
// SHA256SUMS.sig: 128 hex digits (an Ed25519 signature) and one line feed.
bool verify_signature(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature_file,
                      const PublicKey& key);

// Reads release.json (for this platform) and checks the signature over the
// list with `key`, and release.json against its listed digest. A tree without
// a signature, or signed with another key, is "identity-mismatch".
Outcome<BundleMetadata> inspect_release_tree(const std::filesystem::path& tree, const std::optional<PublicKey>& key,
                                             std::string_view platform);

// The tree holds exactly the files of its signed list (plus the two signature
// files), each a regular file with its listed digest, and no link or other
// special file anywhere. A missing or malformed list is "signature-invalid",
// a file too many or too few "extract-invalid", a changed file
// "signature-invalid".
Outcome<void> verify_tree_files(const std::filesystem::path& tree);

// SHA-256 of a regular file (not followed through a link) in hex.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

} // namespace velm::updater
