#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velm::file_io {

// A whole document's bytes. The buffer is immutable once built, so handing the
// same buffer to a selection, a session and a caller gives each of them what
// behaves as its own copy without copying up to 16 MiB (least of all under the
// broker lock).
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

Bytes make_bytes(std::vector<std::uint8_t> data);

// A document as the broker holds it.
struct OriginalFile {
    // The file name shown to the user.
    std::string name;
    // Never null; use make_bytes.
    Bytes bytes;
    // The local file it was read from; absent for built-in samples.
    std::optional<std::filesystem::path> path;

    std::span<const std::uint8_t> data() const { return bytes ? std::span(*bytes) : std::span<const std::uint8_t>(); }
    std::size_t size() const { return bytes ? bytes->size() : 0; }
};

// The handle of a staged document given to the page.
struct SelectedFile {
    std::string name;
    std::string selection_id;

    bool operator==(const SelectedFile&) const = default;
};

// {"name": ..., "selectionId": ...}
void to_json(nlohmann::json& out, const SelectedFile& file);

} // namespace velm::file_io
