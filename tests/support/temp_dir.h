#pragma once

#include <filesystem>
#include <string_view>

namespace velm::test {

// A fresh directory under the system temporary folder, removed with all its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Writes `text` to `path`, replacing it.
void write_file(const std::filesystem::path& path, std::string_view text);

// The whole content of `path`.
std::string read_file(const std::filesystem::path& path);

} // namespace velm::test
