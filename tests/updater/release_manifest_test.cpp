/*
 * Checks the rules that turn manifest text into a validated release, along with the helpers for
 * versions, notes, platform names and URLs. Most manifest tests start from one valid JSON
 * document, change part of it, and send it as text through the parser for a fixed Linux platform.
 * Tables of cases pin the exact limits, which differ from field to field: some bad values reject
 * the whole manifest, while others are dropped or replaced by a default.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "updater/release_manifest.h"
#include "updater/update_urls.h"

using namespace velm::updater;
using Json = nlohmann::json;

namespace {

// Fixed rather than taken from the build, so the results are the same on any host. Its aliases are
// linux-x86_64, then linux-x64.
constexpr std::string_view linux_key = "linux-x64";

// A view, not a copy: the string must outlive its use. Passing a temporary such as document.dump()
// works because it lives until the whole call expression has ended.
std::span<const std::uint8_t> bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The name goes into both fileName and url, so the two agree unless a test changes one. The digest
// is in capitals on purpose, which lets a test see that it comes out in lower case.
Json artifact(std::string name = "velm-reader-0.4.0.AppImage")
{
    return Json{{"fileName", name},
                {"bytes", 1234},
                {"sha256", std::string(64, 'A')},
                {"url", "https://dl.velm-reader.app/reader/" + name}};
}

// The smallest document the tests build on. It has no mirrorUrl, downloadPage or downloads, and it
// passes validation, so those keys are optional. The platform entry uses an alias, not linux_key
// itself.
Json manifest()
{
    return Json{{"schema", "velm.reader.release/1"},
                {"product", "VELM Reader"},
                {"version", "0.4.0"},
                {"build", 40},
                {"publishedAt", "2026-12-01"},
                {"platforms", Json{{"linux-x86_64", artifact()}}},
                {"releaseNotes", Json{{"zh", "修复"}, {"en", "Fixes"}}}};
}

// Goes through text, as a real manifest would. A Json object cannot hold the same key twice, so
// tests for that edit the text and call the parser directly.
std::optional<ValidatedRelease> validate(const Json& document)
{
    return parse_and_validate_manifest_for_platform(bytes(document.dump()), linux_key);
}

} // namespace

TEST(Semver, ParsesOnlyThreePlainNumbers)
{
    struct Case {
        std::string text;
        bool ok;
    };
    // Blanks are trimmed at both ends but refused inside, as in "1. 2.3". Each number must fit 32
    // bits: 4294967295 passes and 4294967296 fails. Leading zeros are accepted and have no effect
    // on the value.
    const Case cases[] = {
        {"0.3.10", true},     {" 1.2.3 \t", true},   {"01.002.3", true},   {"4294967295.0.0", true},
        {"1.2", false},       {"1.2.3.4", false},    {"v1.2.3", false},    {"1.2.3-beta", false},
        {"+1.2.3", false},    {"1..3", false},       {"4294967296.0.0", false}, {"", false},
        {"1.2.3.", false},    {"1. 2.3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(parse_semver("01.002.3"), (Semver{1, 2, 3}));
}

TEST(Semver, NewerComparesNumbersThenBuild)
{
    struct Case {
        std::string candidate;
        std::uint32_t candidate_build;
        std::string current;
        std::uint32_t current_build;
        bool newer;
    };
    // Numbers are compared as numbers, so 0.10.0 is newer than 0.9.9, and the build decides only
    // when the versions are equal. If either version cannot be parsed the answer is false, even
    // for 1.0.0 against "bad".
    const Case cases[] = {
        {"0.3.10", 37, "0.3.9", 99, true},   {"0.3.10", 38, "0.3.10", 37, true},
        {"0.3.10", 37, "0.3.10", 37, false}, {"0.10.0", 5, "0.9.9", 5, true},
        {"0.3.9", 1000, "0.3.10", 37, false}, {"1.0", 99, "0.3.10", 37, false},
        {"1.0.0", 99, "bad", 37, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_release(c.candidate, c.candidate_build, c.current, c.current_build), c.newer)
            << c.candidate << "+" << c.candidate_build << " vs " << c.current << "+" << c.current_build;
}

TEST(SanitizeNote, DropsControlsKeeps360CharactersThenTrims)
{
    // The literal is split after \x7f because a hex escape takes in all hex digits that follow,
    // and would swallow the "e". U+0085 is a control character that takes two bytes in UTF-8.
    EXPECT_EQ(sanitize_note("a\nb\tc\rd\x7f" "e\u0085f"), "abcdef");
    EXPECT_EQ(sanitize_note("\n\t\x01"), "");
    std::string long_note;
    for (int i = 0; i < 400; ++i)
        long_note += "字";
    // 400 characters of three bytes each go in and 360 come out, which is 1080 bytes. A limit
    // counted in bytes would keep far fewer and could cut a character in half.
    auto kept = sanitize_note(long_note);
    EXPECT_EQ(kept.size(), 360u * 3); // counted in characters, not bytes
    // Leading spaces use up part of the limit before they are trimmed.
    EXPECT_EQ(sanitize_note(std::string(10, ' ') + std::string(400, 'x')), std::string(350, 'x'));
}

TEST(PlatformAliases, ExactKeysOnly)
{
    // The order matters, not just the set: when a manifest carries several aliases, the earlier
    // one in this list supplies the artifact.
    EXPECT_EQ(platform_aliases("darwin-arm64"),
              (std::vector<std::string_view>{"macos-arm64", "macos-aarch64", "darwin-aarch64", "darwin-arm64"}));
    EXPECT_EQ(platform_aliases("linux-x64"), (std::vector<std::string_view>{"linux-x86_64", "linux-x64"}));
    // Case matters for the program's own platform key, though keys inside a manifest are matched
    // more loosely.
    EXPECT_TRUE(platform_aliases("Linux-x64").empty());
    EXPECT_TRUE(platform_aliases("beos").empty());
}

TEST(ManifestValidation, SoundManifestBuildsTheRelease)
{
    auto document = manifest();
    document["version"] = "  0.4.0 ";
    document["platforms"]["linux-x86_64"]["mirrorUrl"] =
        "https://github.com/tarsel/velm-reader-releases/releases/download/v0.4.0/velm-reader-0.4.0.AppImage";
    // Bad entries inside downloadPage do not reject the manifest: the foreign URL and the null are
    // each replaced by the default page. A downloadPage that is itself null does reject it, as the
    // next test shows.
    document["downloadPage"] = Json{{"en", "https://evil.example/en"}, {"zh", nullptr}};
    auto release = validate(document);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "0.4.0");
    EXPECT_EQ(release->build, 40u);
    // The manifest gave the digest in capitals; the release holds it in lower case.
    EXPECT_EQ(release->sha256, std::string(64, 'a'));
    EXPECT_EQ(release->file_name, "velm-reader-0.4.0.AppImage");
    EXPECT_TRUE(release->mirror_url);
    EXPECT_EQ(release->download_page_en, default_download_page_en());
    EXPECT_EQ(release->download_page_zh, default_download_page_zh());
    // The manifest named no domestic page, so this is the built-in one.
    EXPECT_EQ(release->download_page_domestic, "https://velm-reader.cn/#download");
    EXPECT_EQ(release->release_notes_en, "Fixes");
    EXPECT_EQ(release->published_at, "2026-12-01");
}

TEST(ManifestValidation, InvalidFieldsRejectTheManifest)
{
    struct Case {
        std::string what;
        std::function<void(Json&)> change;
    };
    // The return type must be spelled out as a reference. Without it the lambda would return a
    // copy, and the changes below would never reach the document.
    auto art = [](Json& d) -> Json& { return d["platforms"]["linux-x86_64"]; };
    // Each row breaks a single rule. The 161-byte name is 152 letters plus the 9 of ".AppImage". A
    // malformed entry rejects the manifest even when it belongs to another platform, and a
    // mirrorUrl of the wrong type rejects it too, unlike one with a refused address.
    const std::vector<Case> cases{
        {"other schema number", [](Json& d) { d["schema"] = "velm.reader.release/2"; }},
        {"product with leading space", [](Json& d) { d["product"] = " VELM Reader"; }},
        {"schema missing", [](Json& d) { d.erase("schema"); }},
        {"version in other case key", [](Json& d) { d["Version"] = d["version"]; d.erase("version"); }},
        {"two-number version", [](Json& d) { d["version"] = "0.4"; }},
        {"version with v", [](Json& d) { d["version"] = "v0.4.0"; }},
        {"build 0", [](Json& d) { d["build"] = 0; }},
        {"negative build", [](Json& d) { d["build"] = -1; }},
        {"fraction build", [](Json& d) { d["build"] = 40.5; }},
        {"build too large", [](Json& d) { d["build"] = 4294967296ull; }},
        {"build as string", [](Json& d) { d["build"] = "40"; }},
        {"publishedAt null", [](Json& d) { d["publishedAt"] = nullptr; }},
        {"downloadPage null", [](Json& d) { d["downloadPage"] = nullptr; }},
        {"releaseNotes null", [](Json& d) { d["releaseNotes"] = nullptr; }},
        {"no artifact for this platform", [](Json& d) { d["platforms"] = Json{{"macos-arm64", artifact()}}; }},
        {"malformed entry of another platform", [](Json& d) { d["platforms"]["windows-x64"] = Json{{"fileName", 1}}; }},
        {"bytes 0", [&](Json& d) { art(d)["bytes"] = 0; }},
        {"negative bytes", [&](Json& d) { art(d)["bytes"] = -5; }},
        {"file name 161 bytes", [&](Json& d) { art(d)["fileName"] = std::string(152, 'a') + ".AppImage"; }},
        {"extension in capitals", [&](Json& d) { art(d)["fileName"] = "velm.APPIMAGE"; }},
        {"directory part", [&](Json& d) { art(d)["fileName"] = "dir/velm.AppImage"; }},
        {"back slash", [&](Json& d) { art(d)["fileName"] = "dir\\velm.AppImage"; }},
        {"two dots", [&](Json& d) { art(d)["fileName"] = "velm..x.AppImage"; }},
        {"control character", [&](Json& d) { art(d)["fileName"] = "velm\u0085.AppImage"; }},
        {"sha256 63 digits", [&](Json& d) { art(d)["sha256"] = std::string(63, 'a'); }},
        {"sha256 65 digits", [&](Json& d) { art(d)["sha256"] = std::string(65, 'a'); }},
        {"sha256 non-hex", [&](Json& d) { art(d)["sha256"] = std::string(63, 'a') + "g"; }},
        {"url on another host", [&](Json& d) { art(d)["url"] = "https://evil.example/reader/velm-reader-0.4.0.AppImage"; }},
        {"url with query", [&](Json& d) { art(d)["url"] = art(d)["url"].get<std::string>() + "?x=1"; }},
        {"mirror of wrong type", [&](Json& d) { art(d)["mirrorUrl"] = 5; }},
        {"not an object", [](Json& d) { d = Json::array(); }},
    };
    // The unchanged document has to pass first; otherwise the rejections below would prove nothing
    // about the single change in each row.
    ASSERT_TRUE(validate(manifest()));
    for (const auto& c : cases) {
        auto document = manifest();
        c.change(document);
        EXPECT_FALSE(validate(document)) << c.what;
    }
}

TEST(ManifestValidation, DocumentShapeRules)
{
    auto text = manifest().dump();
    // Whitespace after the document is fine, but a second JSON value is not, even an empty object.
    EXPECT_TRUE(parse_and_validate_manifest_for_platform(bytes(text + " \n"), linux_key));
    EXPECT_FALSE(parse_and_validate_manifest_for_platform(bytes(text + " {}"), linux_key));
    // A key written twice in any object.
    auto twice = text;
    // Position 1 is just after the opening brace, so the text now has "build" twice, 41 and then
    // 40. It is refused rather than letting one of them win.
    twice.insert(1, R"("build":41,)");
    EXPECT_FALSE(parse_and_validate_manifest_for_platform(bytes(twice), linux_key));
    EXPECT_FALSE(parse_and_validate_manifest_for_platform(bytes("{"), linux_key));
}

TEST(ManifestValidation, FileNameOf160BytesAndMirrorDroppedSilently)
{
    auto document = manifest();
    // 151 letters plus 9 for ".AppImage" give 160 bytes, the longest name accepted.
    auto name = std::string(151, 'a') + ".AppImage";
    ASSERT_EQ(name.size(), 160u);
    document["platforms"]["linux-x86_64"] = artifact(name);
    // A string with a refused address costs only the mirror: the release is still built, with
    // mirror_url empty.
    document["platforms"]["linux-x86_64"]["mirrorUrl"] = "https://evil.example/x.AppImage";
    auto release = validate(document);
    ASSERT_TRUE(release);
    EXPECT_FALSE(release->mirror_url);
}

TEST(ManifestValidation, ArtifactChoiceOrder)
{
    // Gives each candidate its own file name, so the name in the release tells which one was
    // picked.
    auto named = [](std::string name) { return artifact(std::move(name) + ".AppImage"); };
    struct Case {
        std::string what;
        Json changes;
        std::optional<std::string> chosen;
    };
    // "platforms" is tried before "downloads", and exact aliases go in list order whatever the
    // order in the document. Keys also match after trimming and ignoring case. A top-level
    // artifact counts only when a "platform" beside it names this platform.
    const std::vector<Case> cases{
        {"downloads used when platforms has no fitting key",
         Json{{"platforms", Json{{"macos-arm64", named("mac")}}}, {"downloads", Json{{"linux-x64", named("dl")}}}},
         "dl"},
        {"platforms wins over downloads",
         Json{{"platforms", Json{{"linux-x64", named("pl")}}}, {"downloads", Json{{"linux-x64", named("dl")}}}}, "pl"},
        {"earlier alias wins", Json{{"platforms", Json{{"linux-x64", named("b")}, {"linux-x86_64", named("a")}}}},
         "a"},
        {"loose scan trims and ignores case", Json{{"platforms", Json{{" LINUX-X86_64 ", named("loose")}}}}, "loose"},
        {"top-level artifact with platform in mixed case",
         Json{{"platforms", nullptr}, {"platform", " Linux-X64"}, {"artifact", named("top")}}, "top"},
        {"top-level artifact without platform", Json{{"platforms", nullptr}, {"artifact", named("top")}},
         std::nullopt},
        {"top-level artifact for a macOS platform",
         Json{{"platforms", nullptr}, {"platform", "macos-arm64"}, {"artifact", named("top")}}, std::nullopt},
        {"wrapped form wins over own keys",
         Json{{"platforms", Json{{"linux-x64", [&] {
                                      // This entry is valid in both forms at once: its own fields
                                      // describe "own" and the nested "artifact" describes
                                      // "wrapped". The nested one is taken.
                                      auto entry = named("own");
                                      entry["artifact"] = named("wrapped");
                                      return entry;
                                  }()}}}},
         "wrapped"},
        {"malformed wrapped artifact falls back to the direct form",
         Json{{"platforms", Json{{"linux-x64", [&] {
                                      // The nested artifact has a number as its file name, so it
                                      // cannot be used, and the entry's own fields serve instead
                                      // of the manifest being rejected.
                                      auto entry = named("own");
                                      entry["artifact"] = Json{{"fileName", 3}};
                                      return entry;
                                  }()}}}},
         "own"},
    };
    for (const auto& c : cases) {
        auto document = manifest();
        // Replaces whole top-level keys instead of merging, so a row with "platforms" loses the
        // default Linux entry. Setting it to null makes it count as absent.
        for (const auto& [key, value] : c.changes.items())
            document[key] = value;
        auto release = validate(document);
        // No chosen name means the whole manifest must be refused, as there is no artifact to
        // build a release from.
        if (!c.chosen) {
            EXPECT_FALSE(release) << c.what;
            continue;
        }
        ASSERT_TRUE(release) << c.what;
        EXPECT_EQ(release->file_name, *c.chosen + ".AppImage") << c.what;
    }
}

TEST(UpdateUrls, RuleVerdicts)
{
    const std::string base = "https://github.com/tarsel/velm-reader-releases";
    struct Case {
        std::string url;
        bool manifest;
        bool artifact;
        bool redirect;
        bool page;
    };
    // Each URL is put to all four rules, since passing one says nothing about the others. The
    // redirect rule accepts a query on the objects host, while a bare "?" spoils an artifact URL.
    // Port 443 may be written out on the objects host but 8443 is refused. Dot segments, encoded
    // dots and slashes, backslashes, blanks and user names fail everywhere. Pages must match
    // closely: a slash after /en/downloads is enough to be refused.
    const Case cases[] = {
        {"https://dl.velm-reader.app/reader/latest.json", true, false, false, false},
        {"https://dl.velm-reader.app:443/reader/latest.json", false, false, false, false}, // text differs from source
        {"https://objects.githubusercontent.com:443/x/latest.json", true, false, true, false},
        {"https://objects.githubusercontent.com:8443/x", false, false, false, false},
        {"https://user@objects.githubusercontent.com/x", false, false, false, false},
        {"https://objects.githubusercontent.com/a/../b", false, false, false, false},
        {"https://objects.githubusercontent.com/a/%2E/b", false, false, false, false},
        {"https://objects.githubusercontent.com/a%2fb", false, false, false, false},
        {"https://objects.githubusercontent.com/a\\b", false, false, false, false},
        {"https://objects.githubusercontent.com/a b", false, false, false, false},
        {"https://objects.githubusercontent.com/a\tb", false, false, false, false},
        {"HTTPS://OBJECTS.githubusercontent.com/x?sig=1&a=2", true, false, true, false},
        {"Https://objects.githubusercontent.com/x", false, false, false, false},
        {base + "/releases/download/v1/latest.json", true, false, false, true},
        {base + "/releases/download/v1/other.json", false, false, false, true},
        {"https://dl.velm-reader.app/reader/velm-0.4.0.AppImage", false, true, true, false},
        {"HTTPS://dl.velm-reader.app/reader/velm-0.4.0.AppImage", false, false, false, false},
        {"https://dl.velm-reader.app/reader/velm-0.4.0.AppImage?", false, false, false, false},
        {"https://dl.velm-reader.app/reader/velm-0.4.0.AppImage#x", false, false, false, false},
        {"https://dl.velm-reader.app/reader/velm-0.4.0.APPIMAGE", false, false, false, false},
        {"https://velm-reader.app/downloads/reader/velm.tar.gz", false, true, true, false},
        {base + "/releases/download/v1/velm.deb", false, true, true, true},
        {"https://velm-reader.app/en/downloads", false, false, false, true},
        {"https://velm-reader.app/en/downloads/", false, false, false, false},
        {"https://velm-reader.cn/", false, false, false, true},
        {"https://velm-reader.cn/#download", false, false, false, true},
        {base + "/releases/latest", false, false, false, true},
        {base + "/releases?a=1&b=2", false, false, false, false},
        {"http://dl.velm-reader.app/reader/latest.json", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_manifest_url(c.url), c.manifest) << c.url;
        EXPECT_EQ(is_allowed_artifact_url(c.url), c.artifact) << c.url;
        EXPECT_EQ(is_allowed_artifact_redirect_url(c.url), c.redirect) << c.url;
        EXPECT_EQ(is_allowed_download_page_url(c.url), c.page) << c.url;
    }
    // Refused for length alone: the host and path are otherwise of an accepted kind.
    EXPECT_FALSE(is_safe_https_url("https://dl.velm-reader.app/" + std::string(4096, 'a')));
    // ".gz" by itself is not an accepted ending; "a.tar.gz" passes because of the full ".tar.gz".
    EXPECT_FALSE(has_allowed_artifact_extension(".gz"));
    EXPECT_TRUE(has_allowed_artifact_extension("a.tar.gz"));
}
