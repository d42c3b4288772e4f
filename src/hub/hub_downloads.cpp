/*
 * Fetches the hub index and single documents through a transport, and hands on only what passes
 * the checks made here. The index is parsed, its frame is tested and a reduced copy is returned. A
 * download first validates its arguments without any network traffic, then tries the permitted
 * URLs in order and tests size, signature and digest of the first body that arrives. Failures come
 * back as reason codes, either from these checks or passed on from the transport.
 */
#include "hub/hub_downloads.h"

#include <algorithm>
#include <array>

#include "file_io/strict_json.h"
#include "hub/hub_index.h"
#include "hub/hub_url_policy.h"
#include "library/edition_store.h"

namespace velm::hub {

namespace {

std::unexpected<std::string> refuse(std::string_view code)
{
    return std::unexpected(std::string(code));
}

std::string_view trim_space(std::string_view text)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Brings the expected digest into the form it is compared in: trimmed, lower case, exactly 64
// hexadecimal digits. Without the lowering, a digest written in capitals would not equal the
// computed one.
std::optional<std::string> normalised_digest(std::string_view text)
{
    std::string digest(trim_space(text));
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (digest.size() != 64)
        return std::nullopt;
    if (!std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    return digest;
}

constexpr std::array<std::uint8_t, 4> zip_signature{0x50, 0x4B, 0x03, 0x04};

} // namespace

std::expected<nlohmann::json, std::string> fetch_hub_index_with_transport(HubTransport& transport)
{
    auto bytes = transport.get_bytes(hub_index_url(), index_size_limit, Mode::index);
    if (!bytes)
        return refuse(bytes.error());
    // Containers nested past the strict reader's bound count as not JSON: no
    // index needs them, and a value that deep could not be walked safely.
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto parsed = file_io::parse_strict_json(text, file_io::DuplicateKeys::keep_last);
    if (!parsed)
        return refuse("reader.hub.invalid-json");
    const nlohmann::json& index = *parsed;
    if (!index.is_object())
        return refuse("reader.hub.unsupported-schema");
    auto schema = index.find("schema");
    // The type is tested before the text is read, because get_ref throws on a value that is not a
    // string.
    if (schema == index.end() || !schema->is_string() || schema->get_ref<const std::string&>() != index_schema)
        return refuse("reader.hub.unsupported-schema");
    auto assets = index.find("assets");
    if (assets == index.end() || !assets->is_array())
        return refuse("reader.hub.invalid-shape");
    return index_for_page(index);
}

std::expected<HubDownload, std::string> download_hub_asset_with_transport(HubTransport& transport,
                                                                          std::string_view url,
                                                                          std::optional<std::string_view> fallback_url,
                                                                          std::string_view file_name,
                                                                          std::string_view expected_sha256)
{
    if (!valid_hub_file_name(file_name))
        return refuse("reader.hub.filename-invalid");
    auto expected = normalised_digest(expected_sha256);
    if (!expected)
        return refuse("reader.hub.sha256-invalid");

    std::vector<std::string> candidates;
    std::string_view primary = trim_space(url);
    // A refused primary is not an error by itself: if the fallback is allowed, it becomes the only
    // candidate.
    if (is_allowed_hub_download_url(primary))
        candidates.emplace_back(primary);
    if (fallback_url) {
        std::string_view fallback = trim_space(*fallback_url);
        // The search through the candidates keeps one URL from being asked twice when primary and
        // fallback are the same after trimming.
        if (!fallback.empty() && is_allowed_hub_download_url(fallback) &&
            std::find(candidates.begin(), candidates.end(), fallback) == candidates.end())
            candidates.emplace_back(fallback);
    }
    if (candidates.empty())
        return refuse("reader.hub.url-disallowed");

    // Holds the code of the latest failure. If the primary ends in offline and the fallback in
    // http-failed, the caller sees http-failed.
    std::string last_code;
    for (const auto& candidate : candidates) {
        auto bytes = transport.get_bytes(candidate, asset_size_limit, Mode::download);
        if (!bytes) {
            if (bytes.error() == "reader.hub.size-limit")
                return refuse(bytes.error());
            last_code = bytes.error();
            continue;
        }
        // The first file that arrives is verified and decides the outcome.
        if (bytes->size() < smallest_asset || bytes->size() > asset_size_limit)
            return refuse("reader.hub.size-limit");
        // The lower size bound tested above guarantees the four bytes read here; a body of three
        // bytes has already ended as size-limit.
        if (!std::equal(zip_signature.begin(), zip_signature.end(), bytes->begin()))
            return refuse("reader.hub.container-invalid");
        std::string digest = library::sha256_hex(*bytes);
        // Both sides are lower case by now, so a plain comparison is enough.
        if (digest != *expected)
            return refuse("reader.hub.sha256-mismatch");
        return HubDownload{std::move(*bytes), std::move(digest)};
    }
    return refuse(last_code);
}

} // namespace velm::hub
