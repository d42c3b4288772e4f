#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "file_io/embedded_files.h"

namespace velm::test {

// An embedded-file table held in a map, for the sample and bookshelf suites.
class FakeEmbeddedFiles final : public file_io::EmbeddedFiles {
public:
    void put(std::string path, std::string_view content)
    {
        m_files[std::move(path)] = file_io::make_bytes(std::vector<std::uint8_t>(content.begin(), content.end()));
    }
    void put_bytes(std::string path, std::vector<std::uint8_t> content)
    {
        m_files[std::move(path)] = file_io::make_bytes(std::move(content));
    }
    void erase(const std::string& path) { m_files.erase(path); }

protected:
    std::optional<file_io::Bytes> read_impl(std::string_view path) const override
    {
        auto found = m_files.find(std::string(path));
        if (found == m_files.end())
            return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, file_io::Bytes> m_files;
};

// A tiny stand-in document: the ZIP local-header signature and a marker.
inline std::string fake_sample_document(std::string_view marker)
{
    return std::string("PK\x03\x04", 4) + std::string(marker);
}

} // namespace velm::test
