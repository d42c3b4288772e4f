// A downloaded release archive (gzip-compressed tar) unpacked under the
// extractor's rules into a fresh folder. Whatever the archive says, nothing may
// be written outside that folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "updater/archive_extract.h"
#include "fuzz_input.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fs::path root = [] {
        std::string templ = (fs::temp_directory_path() / "velm-fuzz-archive-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            __builtin_trap();
        return fs::path(templ);
    }();
    const fs::path archive = root / "in.tar.gz";
    const fs::path out = root / "out";
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::create_directory(out);
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    (void)velm::updater::extract_release_archive(archive, out, velm::updater::ExtractLimits{1 << 20, 64});
    // Only the archive and the destination are in the scratch folder.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
        (void)entry;
        ++entries;
    }
    velm::fuzz::check(entries == 2);
    return 0;
}
