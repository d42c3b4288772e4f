#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "account/regions.h"

namespace velm::account {

// The official website's origin of a region (a build setting).
std::string_view website_origin(Region region);

// The account pages and the official website, by region and language.
std::string profile_page_url(Region region, Language language);
std::string reset_page_url(Region region, Language language);
std::string website_page_url(Region region, Language language);

// Hands `url` to the system browser's launcher and waits for it: nullopt when
// it exits with status 0, "reader.account.transport-failed" when it cannot be
// started or fails, "reader.account.cancelled" when `cancel` is set or
// `limit` passes first (the launcher is then killed).
std::optional<std::string_view> open_system_browser(const std::string& url, const std::atomic<bool>& cancel,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace velm::account
