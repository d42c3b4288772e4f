#pragma once

#include <optional>
#include <string_view>

#include "file_io/original_file.h"

namespace velm::file_io {

// Read access to the web files compiled into the program (what the app origin
// serves). Paths are relative to the root of the table and have no leading
// slash, e.g. "samples/index.json". The shell serves the real table; tests
// use a small map.
class EmbeddedFiles {
public:
    virtual ~EmbeddedFiles() = default;

    // The file's (decompressed) bytes, or nothing when the table has no such path.
    std::optional<Bytes> read(std::string_view path) const { return read_impl(path); }

protected:
    virtual std::optional<Bytes> read_impl(std::string_view path) const = 0;
};

} // namespace velm::file_io
