#pragma once

#include <memory>

#include "platform/http/http_client.h"
#include "updater/updater_state.h"

namespace velm::updater {

// The transport over HTTPS. Redirects are followed here, hop by hop: at most
// three per request, each target checked against the rule of the operation.
// A client left out at start makes its operations answer
// "reader.update.transport-unavailable".
class HttpUpdateTransport final : public UpdateTransport {
public:
    HttpUpdateTransport(std::shared_ptr<http::Client> manifest_client, std::shared_ptr<http::Client> artifact_client);

protected:
    Outcome<std::vector<std::uint8_t>> get_bytes_impl(const std::string& url, std::uint64_t max) override;
    Outcome<ConditionalFetch> get_conditional_impl(const std::string& url, std::uint64_t max,
                                                   const std::optional<std::string>& etag) override;
    Outcome<DownloadedArtifact> download_artifact_to_file_impl(const std::string& url,
                                                               const std::filesystem::path& destination,
                                                               std::uint64_t max) override;

private:
    std::shared_ptr<http::Client> m_manifest;
    std::shared_ptr<http::Client> m_artifact;
};

// Opens allowed URLs through `gio open`, argv only.
class SystemUpdateBrowserOpener final : public UpdateBrowserOpener {
public:
    using Launcher = std::function<Outcome<void>(const std::string& url)>;
    explicit SystemUpdateBrowserOpener(Launcher launch = {});

protected:
    Outcome<void> open_url_impl(const std::string& url) override;

private:
    Launcher m_launch;
};

} // namespace velm::updater
