#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/error_codes.h"

// The local checks the service client runs before it sends anything. They sit
// in their own namespace so that the account commands' validators can take
// their place without a clash.
namespace velm::account::client_checks {

// Unicode white space removed at both ends.
std::string_view trim(std::string_view text);
// 1 to `max_bytes` bytes of UTF-8, no control and no white-space character.
bool valid_text(std::string_view text, std::size_t max_bytes);
bool valid_email(std::string_view text);
// New passwords: at most 72 bytes, 8 to 32 characters, no control character.
bool valid_password(std::string_view text);
// Sign-in passwords: 1 to 128 bytes, no control character.
bool valid_sign_in_password(std::string_view text);
// Exactly six ASCII digits (the caller has trimmed it).
bool valid_code(std::string_view text);
// The 11-digit mainland mobile number, with spaces, hyphens and a +86/0086/86
// prefix taken off.
std::optional<std::string> normalize_cn_phone(std::string_view text);
// Domestic: a mobile number or an e-mail address; overseas: an e-mail address.
std::optional<std::string> normalize_login_identifier(bool domestic, std::string_view text, std::string_view& fault);

} // namespace velm::account::client_checks
