/*
 * Looks up web files in a sorted table and decompresses them with Brotli on every read; nothing is
 * cached. BuiltinWebFiles adapts this to the file_io interface by adding the leading slash and
 * sharing the resulting bytes.
 */
#include "platform/shell/embedded_files.h"

#include <algorithm>
#include <memory>
#include <string>

#include <brotli/decode.h>

namespace velm::shell {

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedFile> table)
    : m_table(table)
{
}

const EmbeddedFiles& EmbeddedFiles::builtin()
{
    static const EmbeddedFiles files(builtin_web_files());
    return files;
}

const EmbeddedFile* EmbeddedFiles::find(std::string_view path) const
{
    // Binary search finds the first entry not below the path, which may be a different file, hence
    // the equality check.
    auto it = std::lower_bound(m_table.begin(), m_table.end(), path,
        [](const EmbeddedFile& entry, std::string_view key) { return entry.path < key; });
    if (it == m_table.end() || it->path != path)
        return nullptr;
    return &*it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedFiles::read(std::string_view path) const
{
    const EmbeddedFile* entry = find(path);
    if (!entry)
        return std::nullopt;
    // One byte of slack lets a stream that is longer than recorded show itself
    // as a size mismatch instead of being cut to fit.
    std::vector<std::uint8_t> out(entry->size + 1);
    std::size_t produced = out.size();
    // `produced` goes in as the capacity and comes back as the bytes written. With a recorded size
    // of 10 the buffer holds 11: content of 11 bytes fails the size check, and longer content does
    // not fit.
    auto result = BrotliDecoderDecompress(entry->compressed.size(),
        reinterpret_cast<const std::uint8_t*>(entry->compressed.data()), &produced, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || produced != entry->size)
        return std::nullopt;
    out.resize(produced);
    return out;
}

BuiltinWebFiles::BuiltinWebFiles(const shell::EmbeddedFiles& files)
    : m_files(files)
{
}

std::optional<file_io::Bytes> BuiltinWebFiles::read_impl(std::string_view path) const
{
    // Refusing a leading slash leaves each file a single name here.
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    auto content = m_files.read("/" + std::string(path));
    if (!content)
        return std::nullopt;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*content));
}

} // namespace velm::shell
