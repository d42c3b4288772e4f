/*
 * Turns a session record into JSON bytes and back, overwriting working copies of the refresh token
 * along the way. The issuer is derived from the region when encoding and compared with it when
 * decoding, so it has no field of its own. decode checks shape, then identity, then the texts.
 */
#include "account/stored_credential.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "file_io/strict_json.h"

namespace velm::account {

namespace {

constexpr std::string_view app_id = "velm-reader";
constexpr std::string_view invalid = "reader.account.credential-store-invalid";
constexpr std::array<std::string_view, 6> keys = { "app_id", "region", "issuer", "user_id", "sid", "refresh_token" };

// The volatile pointer keeps the compiler from dropping writes to memory that is not read again.
void wipe_string(std::string& text)
{
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

} // namespace

// Declaring a destructor suppresses the implicit moves, so returning a record copies it and this
// wipes the local one.
StoredCredential::~StoredCredential() { wipe_string(refresh_token); }

SecretBytes StoredCredential::encode() const
{
    // The ordered variant keeps insertion order; the default JSON object would sort the keys.
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["app_id"] = app_id;
    record["region"] = region_name(region);
    record["issuer"] = account_origin(region);
    record["user_id"] = user_id;
    record["sid"] = sid;
    record["refresh_token"] = refresh_token;
    std::string text = record.dump();
    SecretBytes bytes { std::string_view(text) };
    wipe_string(text);
    // The JSON tree holds its own copy of the token, apart from the dumped text.
    wipe_string(record["refresh_token"].get_ref<std::string&>());
    return bytes;
}

std::expected<StoredCredential, std::string_view> StoredCredential::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() > max_session_bytes)
        return std::unexpected(invalid);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto parsed = file_io::parse_strict_json(text);
    // The right count plus the presence of each key below excludes extra keys.
    if (!parsed || !parsed->is_object() || parsed->size() != keys.size())
        return std::unexpected(invalid);
    for (auto key : keys) {
        auto it = parsed->find(std::string(key));
        if (it == parsed->end() || !it->is_string())
            return std::unexpected(invalid);
    }
    auto text_of = [&](std::string_view key) { return (*parsed)[std::string(key)].get<std::string>(); };
    StoredCredential record;
    auto region = parse_region(text_of("region"));
    if (text_of("app_id") != app_id || !region || text_of("issuer") != account_origin(*region))
        return std::unexpected(invalid);
    record.region = *region;
    record.user_id = text_of("user_id");
    record.sid = text_of("sid");
    record.refresh_token = text_of("refresh_token");
    std::string& stored_token = (*parsed)["refresh_token"].get_ref<std::string&>();
    wipe_string(stored_token);
    // On failure, the destructor of `record` wipes the token already copied into it.
    if (!clean_text(record.user_id, 256) || !clean_text(record.sid, 512) || !clean_text(record.refresh_token, 16384))
        return std::unexpected(invalid);
    return record;
}

} // namespace velm::account
