#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "file_io/embedded_files.h"

namespace velm::shell {

// One file of the web interface as the program carries it: its path under the
// app origin (beginning with "/"), its content compressed with Brotli, and the
// size of the content once decompressed.
struct EmbeddedFile {
    std::string_view path;
    std::string_view compressed;
    std::size_t size;
};

// The table generated from web-dist/ at build time, sorted by path.
std::span<const EmbeddedFile> builtin_web_files();

// Digests of the inline scripts of the embedded pages ("sha256-<base64>").
std::span<const std::string_view> builtin_script_digests();

// Finds and decompresses files of a table by path. The table must be sorted by
// path (the generator sorts it); lookups are exact and case-sensitive.
class EmbeddedFiles {
public:
    explicit EmbeddedFiles(std::span<const EmbeddedFile> table);

    // The table the program was built with.
    static const EmbeddedFiles& builtin();

    const EmbeddedFile* find(std::string_view path) const;

    // The decompressed content, or nothing when the path is unknown or its
    // entry does not decompress to exactly the recorded size.
    std::optional<std::vector<std::uint8_t>> read(std::string_view path) const;

    std::span<const EmbeddedFile> entries() const { return m_table; }

private:
    std::span<const EmbeddedFile> m_table;
};

// The broker's view of the built-in table: paths without the leading slash
// ("samples/index.json").
class BuiltinWebFiles final : public file_io::EmbeddedFiles {
public:
    explicit BuiltinWebFiles(const shell::EmbeddedFiles& files = shell::EmbeddedFiles::builtin());

protected:
    std::optional<file_io::Bytes> read_impl(std::string_view path) const override;

private:
    const shell::EmbeddedFiles& m_files;
};

} // namespace velm::shell
