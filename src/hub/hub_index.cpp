/*
 * Builds a reduced copy of a parsed hub index by naming what is kept, so unknown members do not
 * reach the result. The walk goes from the top level through categories and assets down to
 * editions, and each object starts empty and is filled by the copy helpers. A member of the wrong
 * kind is left out without an error, so one bad value does not cost the rest. The input is only
 * read, and the result shares nothing with it.
 */
#include "hub/hub_index.h"

#include <initializer_list>
#include <string_view>

namespace velm::hub {

namespace {

using Json = nlohmann::json;

// Arrays and objects are not scalars, so a nested value under a known key is dropped by the copy
// helpers instead of being carried along whole.
bool scalar(const Json& value)
{
    return value.is_string() || value.is_number() || value.is_boolean() || value.is_null();
}

// Copies the scalar members named in `keys` from `from` into `to`.
void copy_scalars(const Json& from, Json& to, std::initializer_list<std::string_view> keys)
{
    for (auto key : keys) {
        auto found = from.find(key);
        if (found != from.end() && scalar(*found))
            to[std::string(key)] = *found;
    }
}

// A text, or an object of texts by language.
void copy_localized(const Json& from, Json& to, std::string_view key)
{
    auto found = from.find(key);
    if (found == from.end())
        return;
    if (scalar(*found)) {
        to[std::string(key)] = *found;
    } else if (found->is_object()) {
        // Other languages are dropped: en and fr together become en alone. An object with none of
        // the three keys is still kept, as an empty object.
        Json languages = Json::object();
        copy_scalars(*found, languages, {"en", "zh", "zh-CN"});
        to[std::string(key)] = std::move(languages);
    }
}

// An object of scalars.
void copy_record(const Json& from, Json& to, std::string_view key, std::initializer_list<std::string_view> keys)
{
    auto found = from.find(key);
    if (found == from.end() || !found->is_object())
        return;
    // Created as an object before copying, so a record without usable members arrives as {} and
    // not as null.
    Json record = Json::object();
    copy_scalars(*found, record, keys);
    to[std::string(key)] = std::move(record);
}

Json edition_for_page(const Json& edition)
{
    // Both spellings of the file name are copied under their own keys; neither replaces the other.
    Json out = Json::object();
    copy_scalars(edition, out, {"lang", "filename", "file_name", "sha256", "size_bytes", "bytes", "url",
                                "github_fallback_url"});
    return out;
}

Json asset_for_page(const Json& asset)
{
    Json out = Json::object();
    copy_scalars(asset, out, {"owner", "slug", "asset_id", "version", "status", "release_state", "category",
                              "trust_tier", "badge_label", "license"});
    copy_record(asset, out, "author", {"name", "github", "url"});
    copy_localized(asset, out, "title");
    copy_localized(asset, out, "summary");
    copy_record(asset, out, "verified_metrics", {"container_version", "judgment_count", "closure_status"});
    if (auto tags = asset.find("tags"); tags != asset.end() && tags->is_array()) {
        // Unusable tags leave no placeholder, so later ones move up; the same holds for editions
        // below.
        Json kept = Json::array();
        for (const auto& tag : *tags) {
            if (scalar(tag))
                kept.push_back(tag);
        }
        out["tags"] = std::move(kept);
    }
    if (auto editions = asset.find("editions"); editions != asset.end() && editions->is_array()) {
        Json kept = Json::array();
        for (const auto& edition : *editions) {
            if (edition.is_object())
                kept.push_back(edition_for_page(edition));
        }
        out["editions"] = std::move(kept);
    }
    return out;
}

} // namespace

Json index_for_page(const Json& index)
{
    // Input that is not an object gives an empty object, without even an assets list.
    Json out = Json::object();
    if (!index.is_object())
        return out;
    copy_scalars(index, out, {"schema", "site", "generated_at", "verification_notice"});
    if (auto categories = index.find("categories"); categories != index.end() && categories->is_array()) {
        Json kept = Json::array();
        for (const auto& category : *categories) {
            if (category.is_string()) {
                kept.push_back(category);
            } else if (category.is_object()) {
                Json named = Json::object();
                copy_scalars(category, named, {"id", "slug"});
                kept.push_back(std::move(named));
            }
        }
        out["categories"] = std::move(kept);
    }
    // Made outside the test, so an object without a usable assets member still yields an empty
    // list.
    Json assets = Json::array();
    if (auto entries = index.find("assets"); entries != index.end() && entries->is_array()) {
        for (const auto& entry : *entries) {
            // Null placeholders count towards the bound: 300 entries give 256 positions, whatever
            // their kinds.
            if (assets.size() == max_index_assets)
                break;
            // A position the page would skip stays a position, so "the first 256"
            // means the same entries on both sides.
            assets.push_back(entry.is_object() ? asset_for_page(entry) : Json(nullptr));
        }
    }
    out["assets"] = std::move(assets);
    return out;
}

} // namespace velm::hub
