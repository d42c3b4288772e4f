#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "file_io/file_state.h"
#include "library/catalog_fixtures.h"
#include "library/edition_store.h"
#include "library/library_state.h"
#include "platform/http/fake_client.h"
#include "support/temp_dir.h"

namespace velm::library::test {

// A document as far as the library checks one: the ZIP local header, then text.
inline std::string velm_text(const std::string& text) { return "PK\x03\x04" + text; }

inline std::string digest_text(const std::string& text)
{
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A library over a scripted network, with its folder, the bookshelf and two
// built-in whitepaper samples inside one temporary root.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.with_inner([&](LibraryInner& inner) { inner.root_override = folder; });
        files.with_files([&](file_io::Files& f) { f.bookshelf_dir = root / "Bookshelf"; });
        samples["velm-whitepaper"] = velm_text("chinese whitepaper");
        samples["velm-whitepaper-en"] = velm_text("english whitepaper");
    }

    // A new network script and empty memos; the folder stays.
    void fresh_network()
    {
        client = std::make_shared<http::FakeClient>();
        state = LibraryState{std::make_shared<GuardedInner>(), std::make_shared<HttpLibraryTransport>(client)};
        state.with_inner([&](LibraryInner& inner) { inner.root_override = folder; });
    }

    SampleLoader loader()
    {
        return [this](std::string_view slug) -> std::optional<file_io::OriginalFile> {
            auto it = samples.find(std::string(slug));
            if (it == samples.end())
                return std::nullopt;
            return file_io::OriginalFile{it->first + ".velm",
                                         file_io::make_bytes({it->second.begin(), it->second.end()}), std::nullopt};
        };
    }

    void write_cache(const nlohmann::json& document)
    {
        std::filesystem::create_directories(folder);
        velm::test::write_file(folder / "catalog-cache-v2.json", document.dump());
    }

    // The bytes the broker holds for a selection, claimed once.
    std::optional<std::string> claim_text(const std::string& selection_id)
    {
        auto claim = files.claim(selection_id);
        if (!claim)
            return std::nullopt;
        return std::string(claim->file.data().begin(), claim->file.data().end());
    }

    velm::test::TempDir root;
    std::filesystem::path folder = root / "Library";
    std::shared_ptr<http::FakeClient> client = std::make_shared<http::FakeClient>();
    LibraryState state{std::make_shared<GuardedInner>(), std::make_shared<HttpLibraryTransport>(client)};
    file_io::FileState files;
    std::map<std::string, std::string> samples;
};

} // namespace velm::library::test
