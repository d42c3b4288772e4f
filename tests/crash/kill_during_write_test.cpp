// Crash consistency of every atomic write: a child process writes generation
// after generation of one target and is killed (SIGKILL) at a random moment,
// many times over. After each kill the target must read back as one whole
// generation (or still be absent before the first), never a mix, and every
// other file left in its folder must be a temporary name that the readers
// ignore. A last, uninterrupted write must then succeed over whatever the kills
// left behind and remove the killed writers' temporaries.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/platform_store.h"
#include "agent_config/config_apply.h"
#include "agent_config/json_merge.h"
#include "file_io/bookshelf_file.h"
#include "file_io/private_files.h"
#include "library/catalog_parser.h"
#include "library/catalog_pipeline.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A generation's bytes: a header naming it, then bytes that only it produces.
std::vector<std::uint8_t> generation_bytes(std::uint64_t k, std::size_t size)
{
    std::string head = fmt::format("GEN {:012}\n", k);
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.resize(size);
    std::uint64_t state = k * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t at = head.size(); at < size; at += 8) {
        // splitmix64: cheap, and different for every generation.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(bytes.data() + at, &z, std::min<std::size_t>(8, size - at));
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The generation a file of generation_bytes holds, or nothing when it is not
// exactly one of them.
std::optional<std::uint64_t> whole_generation(const fs::path& path, std::size_t size)
{
    auto bytes = read_file(path);
    if (!bytes || bytes->size() < 17)
        return std::nullopt;
    std::uint64_t k = 0;
    if (std::sscanf(reinterpret_cast<const char*>(bytes->data()), "GEN %12lu", &k) != 1)
        return std::nullopt;
    if (*bytes != generation_bytes(k, size))
        return std::nullopt;
    return k;
}

// What one kind of write needs for the test.
struct WriteKind {
    std::string name;
    // The folder the target lives in, below the test's HOME.
    std::function<fs::path(const fs::path& home)> folder;
    // Runs once before the kills.
    std::function<void(const fs::path& home)> prepare = [](const fs::path&) {};
    // One complete write of generation `k` (in the child, and at the end in the test).
    std::function<void(const fs::path& home, std::uint64_t k)> write;
    // The generation the target reads back as through the program's own
    // reader: 0 while it is still absent, nothing when it is unreadable.
    std::function<std::optional<std::uint64_t>(const fs::path& home)> read;
    // Files of the folder other than the target that are allowed to be there.
    std::regex allowed;
};

constexpr std::size_t big = 1024 * 1024;

WriteKind original_save()
{
    return {
        "original save",
        [](const fs::path& home) { return home / "Documents"; },
        [](const fs::path& home) { fs::create_directories(home / "Documents"); },
        [](const fs::path& home, std::uint64_t k) {
            auto bytes = generation_bytes(k, big);
            (void)file_io::write_atomic_original(home / "Documents" / "judgment.velm", bytes);
        },
        [](const fs::path& home) -> std::optional<std::uint64_t> {
            if (!fs::exists(home / "Documents" / "judgment.velm"))
                return 0;
            return whole_generation(home / "Documents" / "judgment.velm", big);
        },
        std::regex(R"(judgment\.velm|\.velm-save-[0-9]+-[0-9a-f]+\.tmp)"),
    };
}

std::vector<file_io::BookshelfDiskEntry> shelf(std::uint64_t k)
{
    std::vector<file_io::BookshelfDiskEntry> entries;
    for (int i = 0; i < 40; ++i) {
        std::string name = fmt::format("doc-{}-{}.velm", k, i);
        entries.push_back({file_io::path_item_id("/docs/" + name), fmt::format("Generation {} item {}", k, i), name,
                           "/docs/" + name, std::nullopt, 1'700'000'000'000 + k});
    }
    return entries;
}

WriteKind bookshelf()
{
    auto dir = [](const fs::path& home) { return home / "Library" / "Bookshelf"; };
    return {
        "bookshelf",
        dir,
        [dir](const fs::path& home) { fs::create_directories(dir(home)); },
        [dir](const fs::path& home, std::uint64_t k) { (void)file_io::write_bookshelf_entries(home, dir(home), shelf(k)); },
        [dir](const fs::path& home) -> std::optional<std::uint64_t> {
            auto index = dir(home) / std::string(file_io::bookshelf_file_name);
            if (!fs::exists(index))
                return 0;
            auto entries = file_io::parse_bookshelf_file(index);
            if (!entries || entries->empty())
                return std::nullopt;
            std::uint64_t k = (*entries)[0].last_opened_at - 1'700'000'000'000;
            if (*entries != shelf(k))
                return std::nullopt;
            // The backup, when there is one, is a whole earlier generation too.
            auto backup = file_io::parse_bookshelf_file(dir(home) / std::string(file_io::bookshelf_backup_name));
            if (fs::exists(dir(home) / std::string(file_io::bookshelf_backup_name)) &&
                (!backup || backup->empty() || *backup != shelf((*backup)[0].last_opened_at - 1'700'000'000'000)))
                return std::nullopt;
            return k;
        },
        std::regex(R"(index\.json(\.bak)?|\.index\.json(\.bak)?\.[0-9]+-[0-9a-f]+\.tmp)"),
    };
}

std::string catalog_text(std::uint64_t k)
{
    Json works = Json::array();
    for (int i = 0; i < 150; ++i) {
        std::string slug = fmt::format("work-{}", i);
        auto edition = [&](std::string file, char digest) {
            return Json{{"fileName", file},
                        {"bytes", 1024 + k % 1'000'000},
                        {"sha256", std::string(64, digest)},
                        {"urls", {{"overseas", "https://library.velm-reader.app/downloads/library/v1/" + file}}}};
        };
        works.push_back({{"workSlug", slug},
                         {"title", {{"zh-CN", fmt::format("标题 {} {}", k, i)}, {"en", fmt::format("Title {} {}", k, i)}}},
                         {"editions", {{"zh-CN", edition(slug + ".zh.velm", 'a')}, {"en", edition(slug + ".en.velm", 'b')}}}});
    }
    return Json{{"schema", "velm.library.catalog/2.0.0"}, {"updatedAt", fmt::format("gen-{}", k)}, {"works", works}}.dump();
}

std::optional<library::CatalogDiskDocument> catalog(std::uint64_t k)
{
    auto text = catalog_text(k);
    auto parsed = library::parse_catalog_document(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!parsed)
        return std::nullopt;
    return *parsed;
}

WriteKind catalog_cache()
{
    auto folder = [](const fs::path& home) { return home / "Library" / "VELM"; };
    return {
        "catalog cache",
        folder,
        [folder](const fs::path& home) { fs::create_directories(folder(home)); },
        [folder](const fs::path& home, std::uint64_t k) {
            auto document = catalog(k);
            ASSERT_TRUE(document) << "generation " << k << " is not a catalog";
            library::write_cached_catalog({home, folder(home)}, *document);
        },
        [folder](const fs::path& home) -> std::optional<std::uint64_t> {
            if (!fs::exists(folder(home) / std::string(library::catalog_cache_file_name)))
                return 0;
            auto cached = library::read_cached_catalog(folder(home));
            std::uint64_t k = 0;
            if (!cached || std::sscanf(cached->updated_at.c_str(), "gen-%lu", &k) != 1 || *cached != *catalog(k))
                return std::nullopt;
            return k;
        },
        std::regex(R"(catalog-cache-v2\.json|\.catalog-cache-v2\.json\.[0-9]+-[0-9a-f]+\.tmp)"),
    };
}

WriteKind edition_download()
{
    auto folder = [](const fs::path& home) { return home / "Library" / "VELM"; };
    return {
        "edition download",
        folder,
        [folder](const fs::path& home) { fs::create_directories(folder(home)); },
        [folder](const fs::path& home, std::uint64_t k) {
            (void)library::write_private_atomic({home, folder(home)}, "work.en.velm", generation_bytes(k, big));
        },
        [folder](const fs::path& home) -> std::optional<std::uint64_t> {
            if (!fs::exists(folder(home) / "work.en.velm"))
                return 0;
            return whole_generation(folder(home) / "work.en.velm", big);
        },
        std::regex(R"(work\.en\.velm|\.work\.en\.velm\.[0-9]+-[0-9a-f]+\.tmp)"),
    };
}

// The agent's own file holds another server and a large member of its own,
// both of which every apply must keep.
const std::string agent_base = Json{{"mcpServers", {{"other", {{"command", "x"}}}}},
                                    {"notes", std::string(80'000, 'n')}}.dump();

std::vector<std::string> agent_paths(std::uint64_t k) { return {fmt::format("/docs/gen-{}.velm", k)}; }

std::optional<std::uint64_t> agent_generation(const std::optional<std::vector<std::uint8_t>>& bytes)
{
    if (!bytes)
        return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (text == agent_base)
        return 0;
    auto at = text.find("/docs/gen-");
    std::uint64_t k = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "/docs/gen-%lu.velm", &k) != 1)
        return std::nullopt;
    std::vector<std::string> warnings;
    auto expected = agent_config::merge_json_config(agent_base, agent_config::TargetFormat::McpServersJson,
                                                    "velm-reader", agent_paths(k), warnings);
    if (!expected || *expected != text)
        return std::nullopt;
    return k;
}

WriteKind agent_config_apply()
{
    auto folder = [](const fs::path& home) { return home / ".cursor"; };
    return {
        "agent configuration apply",
        folder,
        [folder](const fs::path& home) {
            fs::create_directories(folder(home));
            std::ofstream(folder(home) / "mcp.json", std::ios::binary) << agent_base;
        },
        [](const fs::path& home, std::uint64_t k) {
            auto paths = agent_paths(k);
            auto plan = agent_config::compute_merge_in_home(home, "cursor", paths, std::string("velm-reader"));
            if (!plan)
                return;
            (void)agent_config::apply_local_agent_config({"main", "velm-reader://localhost/index.html"}, "cursor",
                                                         paths, plan->preview.after_sha256, std::string("velm-reader"));
        },
        [folder](const fs::path& home) -> std::optional<std::uint64_t> {
            auto k = agent_generation(read_file(folder(home) / "mcp.json"));
            // The backup is a whole earlier version as well.
            if (fs::exists(folder(home) / "mcp.json.bak") && !agent_generation(read_file(folder(home) / "mcp.json.bak")))
                return std::nullopt;
            return k;
        },
        std::regex(R"(mcp\.json(\.bak|\.orig\.bak)?|\.velm-agent-cfg-[0-9]+-[0-9a-f]+\.tmp)"),
    };
}

WriteKind account_files()
{
    auto folder = [](const fs::path& home) {
        return home / "Library" / "Application Support" / "VELM Reader" / "Account" /
               std::string(account::PlatformStore(3).service_name());
    };
    auto address = [](std::uint64_t k) { return fmt::format("reader-{}@example.org", k); };
    return {
        "account files",
        folder,
        [](const fs::path&) {},
        [address](const fs::path&, std::uint64_t k) { (void)account::PlatformStore(3).write_last_email(address(k)); },
        [address](const fs::path&) -> std::optional<std::uint64_t> {
            auto read = account::PlatformStore(3).read_last_email();
            if (!read)
                return std::nullopt;
            if (!*read)
                return 0;
            std::uint64_t k = 0;
            if (std::sscanf((*read)->c_str(), "reader-%lu@", &k) != 1 || **read != address(k))
                return std::nullopt;
            return k;
        },
        std::regex(R"(last-email\.txt|\.last-email\.txt\.[0-9]+-[0-9a-f]+\.tmp)"),
    };
}

class KillDuringWrite : public ::testing::TestWithParam<WriteKind (*)()> {};

TEST_P(KillDuringWrite, TargetHoldsOneWholeGenerationAfterEveryKill)
{
    const WriteKind kind = GetParam()();
    test::TempDir temp;
    const fs::path home = temp.path();
    velm::test::ScopedHome scoped(home.c_str());
    kind.prepare(home);

    // Seeded so that a failing run can be repeated; the seed is in the log.
    const auto seed = static_cast<std::uint32_t>(std::random_device{}());
    std::mt19937 random(seed);
    SCOPED_TRACE(fmt::format("{}: seed {}", kind.name, seed));

    // One uninterrupted write sets the time scale: kills land anywhere in the
    // first three writes of each child, mostly in the middle of one.
    const auto started = std::chrono::steady_clock::now();
    kind.write(home, 1);
    const auto once = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(kind.read(home), std::optional<std::uint64_t>(1));
    std::uniform_int_distribution<long> delay(0, 3 * once.count() + 2'000);

    constexpr int kills = 25;
    std::set<std::uint64_t> seen;
    for (int round = 0; round < kills; ++round) {
        const std::uint64_t first = 1 + static_cast<std::uint64_t>(round + 1) * 1'000'000;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::uint64_t k = first;; ++k)
                kind.write(home, k);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";

        auto k = kind.read(home);
        ASSERT_TRUE(k.has_value()) << "after kill " << round << " the target is not one whole generation";
        seen.insert(*k);
        for (const auto& entry : fs::directory_iterator(kind.folder(home))) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(std::regex_match(name, kind.allowed)) << "left behind: " << name;
        }
    }
    // The kills landed at different moments: the target moved on between them.
    EXPECT_GE(seen.size(), 2u);

    // The next write goes through whatever the kills left, and clears away the
    // temporaries of the killed writers.
    kind.write(home, 999'999'999);
    EXPECT_EQ(kind.read(home), std::optional<std::uint64_t>(999'999'999));
    // (A temporary may only stay when a new process took its writer's id meanwhile.)
    const std::regex temporary(R"(.*[.-]([0-9]+)-[0-9a-f]{16}\.tmp)");
    for (const auto& entry : fs::directory_iterator(kind.folder(home))) {
        const std::string name = entry.path().filename().string();
        std::smatch match;
        if (!std::regex_match(name, match, temporary))
            continue;
        const auto writer = static_cast<pid_t>(std::stol(match[1].str()));
        EXPECT_TRUE(::kill(writer, 0) == 0 || errno != ESRCH) << "still left behind: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAtomicWrite, KillDuringWrite,
                         ::testing::Values(&original_save, &bookshelf, &catalog_cache, &edition_download,
                                           &agent_config_apply, &account_files),
                         [](const auto& param_info) {
                             std::string name = param_info.param().name;
                             for (auto& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace velm
