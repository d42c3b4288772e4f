#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/error_codes.h"
#include "account/regions.h"
#include "account/service_client.h"

namespace velm::account {

// Well-known paths of the profile document, in the order they are asked.
inline constexpr std::string_view own_profile_path = "/.well-known/velm-service-profile";
inline constexpr std::string_view shared_profile_path = "/.well-known/tarsel-service-profile";

// Checks a fetched profile document against `now_ms` and returns the region and
// language it names. Every failure is "reader.account.service-profile-invalid".
Outcome<std::pair<Region, Language>> service_profile(const nlohmann::json& value, std::uint64_t now_ms);

// The same from a fetched body: more than 8,192 bytes, or text that is not
// JSON, is "reader.account.service-profile-invalid" too.
Outcome<std::pair<Region, Language>> service_profile_from_text(std::string_view body, std::uint64_t now_ms);

// The issuer is the exact, canonical https origin of `region`.
bool issuer_allowed(Region region, std::string_view issuer);

// "YYYY-MM-DDThh:mm:ss[.f{1,9}]Z" from 1970 on, as ms since the epoch.
std::optional<std::uint64_t> utc_millis(std::string_view text);

} // namespace velm::account
