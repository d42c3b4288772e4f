/*
 * Turns the bytes of a release manifest into a ValidatedRelease for one platform, or into nothing.
 * read_release_manifest parses the JSON and checks its shape; the helpers below it throw Invalid,
 * which is caught there and becomes an empty result. parse_and_validate_manifest_for_platform then
 * picks one artifact, checks its values and builds the release from them. The caller learns that a
 * manifest was refused, not which rule refused it. Version parsing and comparison also live here,
 * and the installer uses the same comparison to block downgrades.
 */
#include "updater/release_manifest.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "updater/update_urls.h"

namespace velm::updater {

namespace {

using Json = nlohmann::json;

// Reading stops at the first value of the wrong shape.
struct Invalid {};

// A null pointer means the key is absent; a key holding JSON null gives a valid pointer, which
// lets callers treat the two differently. The pointer refers into the object and must not outlive
// it.
const Json* member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string required_string(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        throw Invalid{};
    return value->get<std::string>();
}

// A string that may be absent or null.
std::optional<std::string> nullable_string(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw Invalid{};
    return value->get<std::string>();
}

// A string that may be absent but never null.
std::string optional_string(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        return {};
    if (!value->is_string())
        throw Invalid{};
    return value->get<std::string>();
}

// The limit lets a caller narrow the result: read_manifest passes 4294967295 for the build, so its
// cast to 32 bits cannot cut anything off.
std::uint64_t required_unsigned(const Json& object, const char* key, std::uint64_t max)
{
    const Json* value = member(object, key);
    // Negative numbers parse as signed integers and fractions as floats: both are refused.
    if (!value || !value->is_number_unsigned())
        throw Invalid{};
    auto number = value->get<std::uint64_t>();
    if (number > max)
        throw Invalid{};
    return number;
}

ReleaseArtifact read_artifact(const Json& value)
{
    if (!value.is_object())
        throw Invalid{};
    ReleaseArtifact artifact;
    artifact.file_name = required_string(value, "fileName");
    artifact.bytes = required_unsigned(value, "bytes", std::numeric_limits<std::uint64_t>::max());
    artifact.sha256 = required_string(value, "sha256");
    artifact.url = required_string(value, "url");
    artifact.mirror_url = nullable_string(value, "mirrorUrl");
    return artifact;
}

// The wrapped form {"artifact": {...}} first, then the artifact itself.
ReleaseArtifact read_entry(const Json& value)
{
    // A wrapped artifact of the wrong shape is not final: the outer object gets its own try, so an
    // entry with a null "artifact" beside a full set of fields is still read. If that fails too,
    // Invalid leaves this function.
    if (value.is_object()) {
        if (const Json* inner = member(value, "artifact")) {
            try {
                return read_artifact(*inner);
            } catch (const Invalid&) {
            }
        }
    }
    return read_artifact(value);
}

std::optional<PlatformArtifacts> read_map(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_object())
        throw Invalid{};
    PlatformArtifacts entries;
    // One malformed entry refuses the whole manifest, even when it belongs to another platform.
    // Entries arrive sorted by key, not in document order, because the library's default object
    // type is a sorted map.
    for (const auto& [name, entry] : value->items())
        entries.emplace_back(name, read_entry(entry));
    return entries;
}

RawReleaseManifest read_manifest(const Json& document)
{
    if (!document.is_object())
        throw Invalid{};
    RawReleaseManifest raw;
    raw.schema = required_string(document, "schema");
    raw.product = required_string(document, "product");
    raw.platform = nullable_string(document, "platform");
    raw.version = required_string(document, "version");
    raw.build = static_cast<std::uint32_t>(required_unsigned(document, "build", 4294967295u));
    raw.published_at = optional_string(document, "publishedAt");
    if (const Json* artifact = member(document, "artifact"); artifact && !artifact->is_null())
        raw.artifact = read_artifact(*artifact);
    raw.platforms = read_map(document, "platforms");
    raw.downloads = read_map(document, "downloads");
    // Unlike "artifact" above, a null here is refused; the key has to be left out instead. The
    // same holds for "releaseNotes", while the single pages inside may be null.
    if (const Json* pages = member(document, "downloadPage")) {
        if (!pages->is_object())
            throw Invalid{};
        raw.download_page_zh = nullable_string(*pages, "zh");
        raw.download_page_en = nullable_string(*pages, "en");
        raw.download_page_domestic = nullable_string(*pages, "domestic");
    }
    if (const Json* notes = member(document, "releaseNotes")) {
        if (!notes->is_object())
            throw Invalid{};
        raw.release_notes_zh = optional_string(*notes, "zh");
        raw.release_notes_en = optional_string(*notes, "en");
    }
    return raw;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

// K itself or one of its aliases, after trimming, ignoring ASCII case.
bool loosely_names(std::string_view key, std::string_view platform_key)
{
    // With the key "linux-x64", both " Linux-X64 " and "LINUX-X86_64" match.
    auto trimmed = trim_white_space(key);
    if (ascii_equal_ignoring_case(trimmed, platform_key))
        return true;
    const auto& aliases = platform_aliases(platform_key);
    return std::any_of(aliases.begin(), aliases.end(),
                       [&](std::string_view alias) { return ascii_equal_ignoring_case(trimmed, alias); });
}

bool control_character(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool valid_file_name(std::string_view name)
{
    // The length limit counts bytes, not characters.
    if (name.empty() || name.size() > 160 || !has_allowed_artifact_extension(name))
        return false;
    // The installer joins this name to its staging folder, so it must stay a single path
    // component. The ".." rule is broad: "a..b.tar.gz" is refused as well.
    if (name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos)
        return false;
    for (std::size_t at = 0; at < name.size();) {
        // Decoding moves the position past the character, which is what carries this loop forward.
        auto c = decode_utf8_at(name, at);
        if (!c || control_character(*c))
            return false;
    }
    return true;
}

bool valid_sha256(std::string_view digest)
{
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A missing or refused page falls back to the default instead of failing the release, since the
// pages are not needed to install it.
std::string page_or(const std::optional<std::string>& page, std::string fallback)
{
    if (page && is_allowed_download_page_url(*page))
        return *page;
    return fallback;
}

} // namespace

std::optional<RawReleaseManifest> read_release_manifest(std::span<const std::uint8_t> body)
{
    // The parser keeps the last of two equal keys; the callback notices them first.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    // Keeps a stack with one set of keys per open object, so a repeat counts within one object
    // only: {"a":{"x":1},"b":{"x":2}} passes, {"x":1,"x":2} does not. Returning true keeps every
    // value in the document.
    auto watch = [&](int, Json::parse_event_t event, Json& value) {
        if (event == Json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!open_objects.empty())
                open_objects.pop_back();
        } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
            if (!open_objects.back().insert(value.get<std::string>()).second)
                repeated = true;
        }
        return true;
    };
    // The last argument turns off exceptions, so broken JSON comes back as a discarded value.
    Json document = Json::parse(body.begin(), body.end(), watch, false);
    if (document.is_discarded() || repeated)
        return std::nullopt;
    try {
        return read_manifest(document);
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

const std::vector<std::string_view>& platform_aliases(std::string_view platform_key)
{
    struct Row {
        std::vector<std::string_view> keys;
        std::vector<std::string_view> aliases;
    };
    // A key is looked up in the first column; the second is the order in which
    // select_platform_artifact tries manifest names. For "linux-x64" that means "linux-x86_64"
    // comes first. The table is static because callers receive a reference into it.
    static const std::vector<Row> table{
        {{"macos-arm64", "macos-aarch64", "darwin-arm64", "darwin-aarch64"},
         {"macos-arm64", "macos-aarch64", "darwin-aarch64", "darwin-arm64"}},
        {{"macos-x64", "macos-x86_64", "darwin-x86_64"}, {"macos-x86_64", "darwin-x86_64", "macos-x64"}},
        {{"windows-x64", "windows-x86_64", "win32-x64"}, {"windows-x86_64", "windows-x64", "win32-x64"}},
        {{"windows-arm64", "windows-aarch64"}, {"windows-arm64", "windows-aarch64"}},
        {{"linux-x64", "linux-x86_64"}, {"linux-x86_64", "linux-x64"}},
        {{"linux-arm64", "linux-aarch64"}, {"linux-aarch64", "linux-arm64"}},
    };
    // Static for the same reason: an unknown key still needs a list that outlives the call.
    static const std::vector<std::string_view> none;
    for (const auto& row : table)
        if (std::find(row.keys.begin(), row.keys.end(), platform_key) != row.keys.end())
            return row.aliases;
    return none;
}

// Goes from strict to loose: exact aliases in table order, the exact key, then a match that
// ignores case and outer white space. If the map has both "linux-x86_64" and "linux-x64", the
// first wins for the key "linux-x64". The map is taken by value so the chosen artifact can be
// moved out, and each move is followed at once by a return.
std::optional<ReleaseArtifact> select_platform_artifact(std::optional<PlatformArtifacts> map,
                                                        std::string_view platform_key)
{
    if (!map)
        return std::nullopt;
    auto exact = [&](std::string_view key) -> std::optional<ReleaseArtifact> {
        for (auto& [name, artifact] : *map)
            if (name == key)
                return std::move(artifact);
        return std::nullopt;
    };
    for (auto alias : platform_aliases(platform_key))
        if (auto found = exact(alias))
            return found;
    if (auto found = exact(platform_key))
        return found;
    // Among several loose matches, the first in map order is taken.
    for (auto& [name, artifact] : *map)
        if (loosely_names(name, platform_key))
            return std::move(artifact);
    return std::nullopt;
}

std::optional<Semver> parse_semver(std::string_view text)
{
    text = trim_white_space(text);
    std::array<std::uint32_t, 3> parts{};
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('.', start);
        auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (index >= 3 || part.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after each digit, so the 64-bit value stays far below overflow however long
            // the part is. Leading zeros are accepted: "01" reads as 1.
            if (value > 4294967295u)
                return std::nullopt;
        }
        parts[index++] = static_cast<std::uint32_t>(value);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Catches too few parts, such as "1.2", which leaves the loop with index 2.
    if (index != 3)
        return std::nullopt;
    return Semver{parts[0], parts[1], parts[2]};
}

bool is_newer_release(std::string_view candidate_version, std::uint32_t candidate_build,
                      std::string_view current_version, std::uint32_t current_build)
{
    auto candidate = parse_semver(candidate_version);
    auto current = parse_semver(current_version);
    // A version that cannot be read is never newer, so callers offer or install nothing on its
    // account.
    if (!candidate || !current)
        return false;
    // Compares numbers from left to right, with the build as the last tie-breaker: 0.3.10 beats
    // 0.3.9, and 0.3.10 build 8 beats 0.3.10 build 7, but 0.3.9 build 900 loses to 0.3.10 build 1.
    // Equal on all four is not newer.
    return std::tuple_cat(*candidate, std::tuple{candidate_build}) > std::tuple_cat(*current, std::tuple{current_build});
}

std::string sanitize_note(std::string_view text)
{
    std::string kept;
    std::size_t count = 0;
    // The limit counts kept characters, not bytes, so a cut never splits a UTF-8 sequence.
    for (std::size_t at = 0; at < text.size() && count < 360;) {
        std::size_t start = at;
        auto c = decode_utf8_at(text, at);
        if (!c) {
            // Not UTF-8 (the JSON reader never hands such text over): skip the byte.
            at = start + 1;
            continue;
        }
        // Control characters vanish without a replacement and do not count: "a", a line break and
        // "b" become "ab".
        if (control_character(*c))
            continue;
        kept.append(text.substr(start, at - start));
        ++count;
    }
    // Trimming comes last, so white space exposed by dropped characters or by the cut goes too.
    return std::string(trim_white_space(kept));
}

std::optional<ValidatedRelease> parse_and_validate_manifest_for_platform(std::span<const std::uint8_t> body,
                                                                          std::string_view platform_key)
{
    auto raw = read_release_manifest(body);
    if (!raw || raw->schema != manifest_schema || raw->product != manifest_product)
        return std::nullopt;

    // The "platforms" map has priority over "downloads". The single top-level artifact is the last
    // resort and counts only when the manifest names a matching platform, so one without a
    // platform is not assumed to fit.
    auto artifact = select_platform_artifact(std::move(raw->platforms), platform_key);
    if (!artifact)
        artifact = select_platform_artifact(std::move(raw->downloads), platform_key);
    if (!artifact && raw->platform && raw->artifact && loosely_names(*raw->platform, platform_key))
        artifact = std::move(raw->artifact);
    if (!artifact)
        return std::nullopt;

    // Build 0 is refused even though the reader accepts it as a number.
    if (!parse_semver(raw->version) || raw->build == 0)
        return std::nullopt;
    if (!valid_file_name(artifact->file_name) || artifact->bytes == 0 || !valid_sha256(artifact->sha256))
        return std::nullopt;
    // The main address must be allowed or the release is refused; an allowed mirror does not make
    // up for it.
    if (!is_allowed_artifact_url(artifact->url))
        return std::nullopt;

    ValidatedRelease release;
    // A refused mirror is merely left out, and the release stays usable through its main address.
    if (artifact->mirror_url && is_allowed_artifact_url(*artifact->mirror_url))
        release.mirror_url = artifact->mirror_url;
    release.download_page_zh = page_or(raw->download_page_zh, default_download_page_zh());
    release.download_page_en = page_or(raw->download_page_en, default_download_page_en());
    release.download_page_domestic = page_or(raw->download_page_domestic, default_download_page_domestic());
    // parse_semver ignores outer white space, so the text is trimmed here to store what was
    // actually judged: " 0.3.10 " becomes "0.3.10".
    release.version = std::string(trim_white_space(raw->version));
    release.published_at = sanitize_note(raw->published_at);
    // Either letter case was accepted above; storing lower case gives later comparisons one form.
    release.sha256 = lowered(artifact->sha256);
    release.release_notes_zh = sanitize_note(raw->release_notes_zh);
    release.release_notes_en = sanitize_note(raw->release_notes_en);
    release.build = raw->build;
    release.file_name = std::move(artifact->file_name);
    release.bytes = artifact->bytes;
    release.url = std::move(artifact->url);
    return release;
}

} // namespace velm::updater
