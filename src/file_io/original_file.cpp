/*
 * Moves a document's bytes into a shared read-only buffer and writes the JSON handle by which the
 * page names it.
 */
#include "file_io/original_file.h"

namespace velm::file_io {

Bytes make_bytes(std::vector<std::uint8_t> data)
{
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
}

void to_json(nlohmann::json& out, const SelectedFile& file)
{
    out = nlohmann::json{{"name", file.name}, {"selectionId", file.selection_id}};
}

} // namespace velm::file_io
