/*
 * Answers the self-update commands from one shared UpdaterState. A check asks up to three manifest
 * sources in turn, stores the first release that validates and replies as JSON. Opening a download
 * later takes its address from that stored release, or from a fixed page when there is none. The
 * release and the check cache sit in cells with a mutex each, reached through shared pointers, so
 * const methods can change them and copies of the state see the change.
 */
#include "updater/updater_state.h"

#include <fmt/format.h>

#include "platform/http/curl_client.h"
#include "updater/http_update_transport.h"
#include "updater/system_app_installer.h"
#include "updater/update_urls.h"

namespace velm::updater {

namespace {

constexpr std::uint64_t manifest_limit = 32'768;
constexpr auto reuse_window = std::chrono::seconds(900);

std::shared_ptr<http::Client> https_client()
{
    return std::shared_ptr<http::Client>(http::CurlClient::create({fmt::format("VELM-Reader/{}", app_version()), {}}));
}

Json unavailable_reply(std::string_view version, std::uint32_t build)
{
    return Json{{"status", "unavailable"},
                {"data", Json{{"state", "unavailable"}, {"currentVersion", version}, {"currentBuild", build}}}};
}

} // namespace

UpdaterState UpdaterState::make_default()
{
    UpdaterState state;
    state.transport = std::make_shared<HttpUpdateTransport>(https_client(), https_client());
    state.opener = std::make_shared<SystemUpdateBrowserOpener>();
    state.installer = std::make_shared<SystemAppInstaller>();
    return state;
}

std::optional<ValidatedRelease> UpdaterState::current_release() const
{
    std::lock_guard lock(release->mutex);
    return release->value;
}

void UpdaterState::replace_release(ValidatedRelease value) const
{
    std::lock_guard lock(release->mutex);
    release->value = std::move(value);
}

Json UpdaterState::format_release_response(const ValidatedRelease& latest) const
{
    bool newer = is_newer_release(latest.version, latest.build, version, build);
    Json summary{
        {"version", latest.version},
        {"build", latest.build},
        {"updateKey", fmt::format("{}+{}", latest.version, latest.build)},
        {"publishedAt", latest.published_at},
        {"fileName", latest.file_name},
        {"bytes", latest.bytes},
        {"sha256", latest.sha256},
        {"hasMirror", latest.mirror_url.has_value()},
        {"releaseNotes", Json{{"zh", latest.release_notes_zh}, {"en", latest.release_notes_en}}},
    };
    return Json{{"status", "available"},
                {"data", Json{{"state", newer ? "update-available" : "up-to-date"},
                              {"currentVersion", version},
                              {"currentBuild", build},
                              {"latest", std::move(summary)}}}};
}

Json UpdaterState::check_blocking_with_force(bool force) const
{
    if (!force) {
        bool recent = false;
        {
            std::lock_guard lock(cache->mutex);
            // The window is strict: a check 899 seconds old is reused, one exactly 900 seconds old
            // is not. Without an earlier check the left side is false and the time difference is
            // never computed.
            recent = cache->value.last_check && clock() - *cache->value.last_check < reuse_window;
        }
        if (recent) {
            if (auto known = current_release())
                return format_release_response(*known);
        }
    }

    auto previous = current_release();
    std::optional<ValidatedRelease> result;
    for (const auto& source : {download_host_manifest_url(), website_manifest_url(), release_repository_manifest_url()}) {
        std::optional<std::string> etag;
        {
            std::lock_guard lock(cache->mutex);
            // An ETag only vouches for the document it came with. If the website supplied the
            // stored release, the other two sources are asked without one, even when an older ETag
            // of theirs is still in the map.
            bool stored_from_here = previous && cache->value.release_source == source;
            if (auto it = cache->value.etags.find(source); stored_from_here && it != cache->value.etags.end())
                etag = it->second;
        }
        auto fetched = transport->get_conditional(source, manifest_limit, etag);
        if (!fetched)
            continue;
        if (std::holds_alternative<NotModified>(*fetched)) {
            // A not-modified answer has no body, so it counts only if a release is stored and an
            // ETag was sent; otherwise the next source is asked.
            if (!previous || !etag)
                continue;
            result = previous;
            std::lock_guard lock(cache->mutex);
            cache->value.last_check = clock();
            break;
        }
        auto& body = std::get<Fetched>(*fetched);
        if (body.body.empty() || body.body.size() > manifest_limit)
            continue;
        auto accepted = parse_and_validate_manifest_for_platform(body.body, platform_key);
        if (!accepted)
            continue;
        {
            std::lock_guard lock(cache->mutex);
            // The map keeps ETags only for bodies that validated. An answer without one erases the
            // old entry, which could otherwise be sent later for a different manifest.
            if (body.etag)
                cache->value.etags[source] = *body.etag;
            else
                cache->value.etags.erase(source);
            cache->value.release_source = source;
            cache->value.last_check = clock();
        }
        result = std::move(accepted);
        break;
    }

    // When every source fails, the stored release and the time of the last check stay as they
    // were, so open_download_blocking can still use the earlier release.
    if (!result)
        return unavailable_reply(version, build);
    replace_release(*result);
    return format_release_response(*result);
}

// A target other than installer, mirror or domestic opens the download page. With a stored
// release, installer gives the same file in either language; only without one does the language
// choose its fallback page.
bool UpdaterState::open_download_blocking(std::string_view target, std::string_view language) const
{
    auto known = current_release();
    bool english = language == "en";
    std::string url;
    if (target == "installer") {
        url = known ? known->url : (english ? default_download_page_en() : default_download_page_zh());
    } else if (target == "mirror") {
        url = known && known->mirror_url ? *known->mirror_url : release_repository_latest_page();
    } else if (target == "domestic") {
        url = known ? known->download_page_domestic : default_download_page_domestic();
    } else if (known) {
        url = english ? known->download_page_en : known->download_page_zh;
    } else {
        url = english ? default_download_page_en() : default_download_page_zh();
    }
    // The chosen address, even a fixed one, must pass one of the two URL rules before it reaches
    // the browser.
    if (!is_allowed_artifact_url(url) && !is_allowed_download_page_url(url))
        return false;
    return opener->open_url(url).has_value();
}

Json reader_app_info(const UpdaterState& state)
{
    return Json{{"status", "available"},
                {"data", Json{{"version", state.version},
                              {"build", state.build},
                              {"platform", platform_key},
                              {"canInAppInstall", state.installer->supports_in_app_install()}}}};
}

Json check_for_updates(const UpdaterState& state, std::optional<bool> force)
{
    // A caller that leaves force out gets a real check, not the remembered answer.
    return state.check_blocking_with_force(force.value_or(true));
}

Json open_update_download(const UpdaterState& state, std::optional<std::string> target,
                          std::optional<std::string> language)
{
    bool opened = state.open_download_blocking(target.value_or("installer"), language.value_or("zh"));
    return Json{{"opened", opened}};
}

Json check_lost()
{
    return unavailable_reply(app_version(), app_build());
}

} // namespace velm::updater
