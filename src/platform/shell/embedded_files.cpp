#include "platform/shell/embedded_files.h"

#include <algorithm>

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
    auto result = BrotliDecoderDecompress(entry->compressed.size(),
        reinterpret_cast<const std::uint8_t*>(entry->compressed.data()), &produced, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || produced != entry->size)
        return std::nullopt;
    out.resize(produced);
    return out;
}

} // namespace velm::shell
