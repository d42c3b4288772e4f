/*
 * Builds the browser addresses of the account pages and the website from a region and a language,
 * and hands an address to the system browser. Account pages share one helper that appends the
 * language as a query, while website addresses carry it in the path or leave it out.
 */
#include "account/account_pages.h"

#include "account/error_codes.h"
#include "build_origins.h"
#include "platform/opener/browser_opener.h"

namespace velm::account {

namespace {

std::string service_page(Region region, std::string_view path, Language language)
{
    return std::string(account_origin(region)) + std::string(path) + "?lang=" + std::string(short_locale(language));
}

} // namespace

std::string_view website_origin(Region region)
{
    return region == Region::domestic ? build::website_origin_domestic : build::website_origin_overseas;
}

std::string profile_page_url(Region region, Language language)
{
    // The language also travels in the query, so overseas Chinese gets "/zh/me" plus "lang", while
    // a domestic region keeps "/me" for either language.
    bool chinese_overseas = region == Region::overseas && language == Language::zh;
    return service_page(region, chinese_overseas ? "/zh/me" : "/me", language);
}

std::string reset_page_url(Region region, Language language)
{
    // The domestic page has a single path, so the language changes nothing but the query.
    if (region == Region::domestic)
        return service_page(region, "/zh/reset", language);
    return service_page(region, language == Language::zh ? "/zh/reset-password" : "/reset-password", language);
}

std::string website_page_url(Region region, Language language)
{
    if (region == Region::domestic)
        return std::string(website_origin(region)) + "/";
    return std::string(website_origin(region)) + (language == Language::en ? "/en" : "/zh");
}

std::optional<std::string_view> open_system_browser(const std::string& url, const std::atomic<bool>& cancel,
    std::chrono::milliseconds limit)
{
    switch (opener::open_in_browser_until(url, cancel, limit)) {
    case opener::Launch::opened:
        return std::nullopt;
    case opener::Launch::failed:
        return std::string_view("reader.account.transport-failed");
    case opener::Launch::stopped:
        break;
    }
    // A stopped launch leaves the switch and ends here, which also gives the function a result on
    // every path.
    return std::string_view("reader.account.cancelled");
}

} // namespace velm::account
