/*
 * Builds signed release trees and hand-made tar archives on disk for the updater tests. A tree is
 * written first and signed last: its files are hashed into a sorted list, and the signature covers
 * the exact bytes of that list, so any later change to a file leaves the list stale. Archives are
 * packed from plain entry records, which a test either writes by hand, malformed ones included, or
 * reads back from a tree on disk.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "updater/release_tree.h"

namespace velm::updater::testing {

namespace fs = std::filesystem;

// An Ed25519 key pair made for one test.
class SigningKey {
public:
    SigningKey()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        // Must start as null: keygen then allocates the key itself, and m_key takes ownership of
        // it below.
        EVP_PKEY* made = nullptr;
        EVP_PKEY_keygen_init(context.get());
        EVP_PKEY_keygen(context.get(), &made);
        m_key.reset(made);
        // In and out: the buffer's capacity going in, the number of bytes written coming out.
        std::size_t length = m_public.size();
        EVP_PKEY_get_raw_public_key(m_key.get(), m_public.data(), &length);
    }

    const PublicKey& public_key() const { return m_public; }

    // The content of a SHA256SUMS.sig for `message`.
    std::string signature_file(std::string_view message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // An Ed25519 signature is 64 bytes long.
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        // The digest argument stays null because Ed25519 does its own hashing. For the same reason
        // the message is signed in one call, not fed in pieces.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        // Two lower-case digits per byte, so 64 bytes become 128 characters, and the line feed
        // makes 129.
        std::string hex;
        for (std::size_t i = 0; i < length; ++i)
            hex += fmt::format("{:02x}", signature[i]);
        return hex + "\n";
    }

private:
    // Being a unique_ptr, this makes SigningKey movable but not copyable.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, EVP_PKEY_free};
    PublicKey m_public{};
};

// Doubled braces are fmt's escape for a single one. Values go in without JSON escaping, so pass
// text that needs none; build 38 comes out as the bare number 38.
inline std::string release_json(std::string_view version, std::uint32_t build,
                                std::string_view identifier = "app.velm-reader.reader")
{
    return fmt::format(R"({{"identifier":"{}","version":"{}","build":{},"platform":"{}"}})", identifier, version, build,
                       platform_key);
}

// Writes SHA256SUMS over every file of `tree` and signs it with `key`.
inline void sign_tree(const fs::path& tree, const SigningKey& key)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        auto relative = entry.path().lexically_relative(tree).generic_string();
        // The list can't hold its own hash, and skipping both files lets an already signed tree be
        // signed again with another key.
        if (entry.is_regular_file() && relative != tree_sums_file && relative != tree_signature_file)
            paths.push_back(relative);
    }
    // Directory iteration has no fixed order, while the list parser refuses paths that are out of
    // order.
    std::sort(paths.begin(), paths.end());
    std::string sums;
    for (const auto& path : paths)
        sums += fmt::format("{}  {}\n", *sha256_file_hex(tree / path), path);
    test::write_file(tree / tree_sums_file, sums);
    test::write_file(tree / tree_signature_file, key.signature_file(sums));
}

// A small release tree: the program, one resource, release.json, signed.
inline void write_tree(const fs::path& tree, std::string_view version, std::uint32_t build, const SigningKey* key)
{
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "share/velm-reader");
    // The version is part of the script, so trees of different versions differ in the program's
    // hash too.
    test::write_file(tree / "bin/velm-reader", fmt::format("#!/bin/sh\necho {}\n", version));
    fs::permissions(tree / "bin/velm-reader", fs::perms(0755));
    test::write_file(tree / "share/velm-reader/notice.txt", "VELM Reader\n");
    test::write_file(tree / "release.json", release_json(version, build));
    // Without a key the tree has neither a list nor a signature.
    if (key)
        sign_tree(tree, *key);
}

// One entry of a hand-made archive.
struct Entry {
    // Stored in the archive as given, so "../top/a" or "/top/a" reach the extractor unchanged.
    std::string path;
    mode_t type = AE_IFREG;
    mode_t mode = 0644;
    std::string content;
    std::string link; // symbolic link target, or hard link target with `hard`
    bool hard = false;
};

// Writes a tar archive of `entries`, gzip-compressed unless `gzip` is false.
inline void write_archive(const fs::path& path, const std::vector<Entry>& entries, bool gzip = true)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    if (gzip)
        archive_write_add_filter_gzip(writer.get());
    // Filter and format have to be chosen before the archive is opened.
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_open_filename(writer.get(), path.c_str());
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_filetype(entry.get(), item.type);
        archive_entry_set_perm(entry.get(), item.mode);
        // Tested first because both kinds of link keep their target in the same field.
        if (item.hard) {
            archive_entry_set_hardlink(entry.get(), item.link.c_str());
        } else if (!item.link.empty()) {
            archive_entry_set_symlink(entry.get(), item.link.c_str());
        }
        if (item.type == AE_IFCHR)
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
        // The size has to equal the data that follows the header; links, folders and devices carry
        // none.
        archive_entry_set_size(entry.get(), item.type == AE_IFREG && !item.hard ? item.content.size() : 0);
        archive_write_header(writer.get(), entry.get());
        if (item.type == AE_IFREG && !item.hard)
            archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    archive_write_close(writer.get());
}

// The entries of a tree on disk, under the folder name `top`.
inline std::vector<Entry> tree_entries(const fs::path& tree, const std::string& top)
{
    // The iterator below doesn't yield the root itself, so its entry is added here.
    std::vector<Entry> entries{{top, AE_IFDIR, 0755, {}, {}, false}};
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        paths.push_back(entry.path());
    // Sorting puts a folder ahead of what it holds.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        auto name = top + "/" + path.lexically_relative(tree).generic_string();
        // Links are tested first because is_directory follows them and would pack a link to a
        // folder as a folder.
        if (fs::is_symlink(path)) {
            entries.push_back({name, AE_IFLNK, 0777, {}, fs::read_symlink(path).string(), false});
        } else if (fs::is_directory(path)) {
            entries.push_back({name, AE_IFDIR, 0755, {}, {}, false});
        } else {
            // Modes shrink to two, by the owner's execute bit: 0700 is packed as 0755, 0600 as
            // 0644.
            auto executable = (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
            entries.push_back({name, AE_IFREG, mode_t(executable ? 0755 : 0644), test::read_file(path), {}, false});
        }
    }
    return entries;
}

} // namespace velm::updater::testing
