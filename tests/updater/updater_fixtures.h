/*
 * Lets updater tests run on scripted HTTP answers, a recorded browser and a clock set by hand. A
 * test registers answers by URL, runs updater code on the wired state, then looks at the result
 * and at the URLs that reached the opener. The client and the opener are shared between the test
 * and the state, so changes made through the fixture also take effect after construction.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/manual_clock.h"
#include "platform/http/fake_client.h"
#include "updater/http_update_transport.h"
#include "updater/update_urls.h"
#include "updater/updater_state.h"

namespace velm::updater::testing {

// A sound manifest for this build's platform.
inline nlohmann::json manifest(std::string version = "0.4.0", std::uint32_t build = 40)
{
    // Version "0.4.0" gives "velm-reader-0.4.0.AppImage", used for both the file name and the end
    // of the URL so that the two agree.
    std::string name = "velm-reader-" + version + ".AppImage";
    // A SHA-256 digest has 64 hex digits, so this one is well formed, though not computed from any
    // file.
    nlohmann::json artifact{{"fileName", name},
                            {"bytes", 1234},
                            {"sha256", std::string(64, 'b')},
                            {"url", "https://dl.velm-reader.app/reader/" + name}};
    // nlohmann::json turns a braced list of string-led pairs into an object, so the extra braces
    // make `platforms` an object with platform_key as its one key.
    return {{"schema", "velm.reader.release/1"},
            {"product", "VELM Reader"},
            {"version", version},
            {"build", build},
            {"platforms", {{std::string(platform_key), artifact}}}};
}

// Keeps URLs in call order instead of opening them; set `fail` to make later calls return
// open_failed.
class RecordingOpener final : public UpdateBrowserOpener {
public:
    std::vector<std::string> opened;
    bool fail = false;

protected:
    Outcome<void> open_url_impl(const std::string& url) override
    {
        // Recorded before the failure check, so a refused open leaves an entry too.
        opened.push_back(url);
        if (fail)
            return std::unexpected(std::string(codes::open_failed));
        return {};
    }
};

// An installer that cannot install: what a program outside a release tree has.
class FixedInstaller final : public UpdateAppInstaller {
protected:
    // The overrides below each fail with a different code, so the error tells which step was
    // reached.
    bool supports_in_app_install_impl() const override { return false; }
    Outcome<std::filesystem::path> current_app_bundle_impl() const override
    {
        return std::unexpected(std::string(codes::location_unsupported));
    }
    Outcome<BundleMetadata> inspect_app_bundle_impl(const std::filesystem::path&) const override
    {
        return std::unexpected(std::string(codes::metadata_invalid));
    }
    Outcome<std::filesystem::path> extract_and_verify_app_impl(const std::filesystem::path&,
                                                               const std::filesystem::path&) const override
    {
        return std::unexpected(std::string(codes::extract_failed));
    }
    Outcome<void> schedule_relaunch_impl(const std::filesystem::path&, const std::filesystem::path&) const override
    {
        return std::unexpected(std::string(codes::relaunch_failed));
    }
};

// An updater state over the fake HTTP client and a manual clock.
struct FakeUpdater {
    std::shared_ptr<http::FakeClient> client = std::make_shared<http::FakeClient>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    // Declared before `state`, so it is destroyed after the state that uses its clock.
    test::ManualClock clock;
    UpdaterState state;

    FakeUpdater()
    {
        // One client fills both transport roles, so answers registered on it serve either.
        state.transport = std::make_shared<HttpUpdateTransport>(client, client);
        state.opener = opener;
        state.installer = std::make_shared<FixedInstaller>();
        state.clock = clock.clock();
    }

    // Always answers with status 200; for other statuses call `client->answer` directly.
    void serve(const std::string& url, const nlohmann::json& document, std::map<std::string, std::string> headers = {})
    {
        client->answer(url, 200, document.dump(), std::move(headers));
    }
};

} // namespace velm::updater::testing
