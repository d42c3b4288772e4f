/*
 * Lists the built-in sample documents and stages one for opening. Both commands check the caller
 * first and then read and validate the embedded index afresh, keeping nothing between calls.
 * Listing stops at the index, so a listed sample can still turn out to be unavailable when it is
 * selected. Selecting also loads the document, checks its size and signature, and passes it to the
 * file state, which yields the handle returned to the page.
 */
#include "file_io/samples.h"

#include <algorithm>
#include <array>

#include "file_io/bookshelf_text.h"
#include "file_io/origin_guard.h"
#include "file_io/reply.h"
#include "file_io/strict_json.h"

namespace velm::file_io {

namespace {

using Json = nlohmann::json;

constexpr std::size_t max_slug_bytes = 64;
constexpr std::size_t max_title_chars = 120;
constexpr std::size_t max_file_name_chars = 80;
constexpr std::array<std::uint8_t, 4> zip_local_header = {0x50, 0x4B, 0x03, 0x04};

// A string that is non-empty after trimming and at most 120 characters, trimmed.
std::optional<std::string> sample_title(const Json& value)
{
    // get_ref throws on a value of another type, so the type is tested first.
    if (!value.is_string())
        return std::nullopt;
    auto trimmed = text::trim(value.get_ref<const std::string&>());
    if (trimmed.empty() || text::char_count(trimmed) > max_title_chars)
        return std::nullopt;
    return std::string(trimmed);
}

// Accepts 2 to 16 letters and hyphens after trimming: "zh-Hans" passes, while "es-419" is dropped
// for its digits.
std::optional<std::string> sample_language(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    auto trimmed = text::trim(value.get_ref<const std::string&>());
    // Letters and "-" are single bytes, so bytes and characters agree here.
    if (trimmed.size() < 2 || trimmed.size() > 16)
        return std::nullopt;
    if (!std::ranges::all_of(trimmed, [](char c) { return text::is_ascii_alpha(c) || c == '-'; }))
        return std::nullopt;
    return std::string(trimmed);
}

// Slug and title are required and their absence or a bad value loses the whole entry. A bad
// optional field is only left unset.
std::optional<BundledSampleEntry> decode_sample(const Json& value)
{
    // Objects that named a key twice arrive discarded and are skipped here.
    if (!value.is_object())
        return std::nullopt;
    BundledSampleEntry entry;
    auto slug = value.find("slug");
    if (slug == value.end() || !slug->is_string() || !valid_sample_slug(slug->get_ref<const std::string&>()))
        return std::nullopt;
    entry.slug = slug->get<std::string>();
    auto title = value.find("title");
    if (title == value.end())
        return std::nullopt;
    auto checked_title = sample_title(*title);
    if (!checked_title)
        return std::nullopt;
    entry.title = std::move(*checked_title);
    // A blank or overlong "titleEn" gives nothing here, and the entry goes on without it.
    if (auto it = value.find("titleEn"); it != value.end())
        entry.title_en = sample_title(*it);
    if (auto it = value.find("language"); it != value.end())
        entry.language = sample_language(*it);
    if (auto it = value.find("fileName"); it != value.end() && it->is_string() &&
                                          valid_sample_file_name(it->get_ref<const std::string&>()))
        entry.file_name = std::string(text::trim(it->get_ref<const std::string&>()));
    // JSON false is treated like a missing key, so it does not reappear when the entry is written
    // out.
    if (auto it = value.find("featured"); it != value.end() && it->is_boolean() && it->get<bool>())
        entry.featured = true;
    return entry;
}

std::vector<BundledSampleEntry> read_index(const EmbeddedFiles& files)
{
    // The result can be absent or hold a null buffer; both count as no index, which gives an empty
    // list.
    auto index = files.read(sample_index_path);
    if (!index || !*index)
        return {};
    return parse_sample_index(**index);
}

bool acceptable_document(const std::vector<std::uint8_t>& bytes)
{
    // The size test comes first so that the comparison has four bytes to read.
    return bytes.size() >= sample_min_bytes && bytes.size() <= sample_max_bytes &&
           std::equal(zip_local_header.begin(), zip_local_header.end(), bytes.begin());
}

} // namespace

void to_json(Json& out, const BundledSampleEntry& entry)
{
    // Unset fields get no key at all, rather than a null the page would have to handle.
    out = Json{{"slug", entry.slug}, {"title", entry.title}};
    if (entry.title_en)
        out["titleEn"] = *entry.title_en;
    if (entry.language)
        out["language"] = *entry.language;
    if (entry.file_name)
        out["fileName"] = *entry.file_name;
    if (entry.featured)
        out["featured"] = *entry.featured;
}

bool valid_sample_slug(std::string_view slug)
{
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The emptiness test must precede front(), which is undefined on an empty view. "a-1" passes
    // and "-a" does not.
    return !slug.empty() && slug.size() <= max_slug_bytes && lower_or_digit(slug.front()) &&
           std::ranges::all_of(slug, [&](char c) { return lower_or_digit(c) || c == '-'; });
}

bool valid_sample_file_name(std::string_view name)
{
    auto trimmed = text::trim(name);
    // ".velm" alone is 5 bytes, so at least one byte must stand before it: "a.velm" has 6 and
    // passes. The name is later appended to the sample folder, so the separator and ".." checks
    // below keep it inside.
    if (trimmed.size() <= 5 || !text::is_utf8(trimmed) || text::char_count(trimmed) > max_file_name_chars)
        return false;
    if (!trimmed.ends_with(".velm") || trimmed.find("..") != std::string_view::npos ||
        trimmed.find_first_of("/\\") != std::string_view::npos)
        return false;
    // Stripping control characters changes the name exactly when it holds one.
    return text::strip_controls(trimmed) == trimmed;
}

std::vector<BundledSampleEntry> parse_sample_index(std::span<const std::uint8_t> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // With discard_object, a repeated key spoils only the object that holds it: one bad entry is
    // skipped, but a repeat in the outermost object leaves neither array nor object, and the
    // result is empty.
    auto value = parse_strict_json(text, DuplicateKeys::discard_object);
    if (!value)
        return {};
    // Points into `value`, which must stay alive and unchanged until the loop ends.
    const Json* array = nullptr;
    if (value->is_array()) {
        array = &*value;
    } else if (value->is_object()) {
        if (auto it = value->find("samples"); it != value->end() && it->is_array())
            array = &*it;
    }
    if (!array)
        return {};
    std::vector<BundledSampleEntry> entries;
    for (const auto& element : *array) {
        if (auto entry = decode_sample(element)) {
            entries.push_back(std::move(*entry));
            // The limit counts accepted entries, not examined ones: if the first two of ten are
            // invalid, the other eight are all used.
            if (entries.size() == max_bundled_samples)
                break;
        }
    }
    return entries;
}

std::optional<ResolvedSample> resolve_bundled_sample_file(const EmbeddedFiles& files, std::string_view slug)
{
    auto entries = read_index(files);
    // If two entries share a slug, the first one wins.
    auto found = std::ranges::find_if(entries, [&](const auto& entry) { return entry.slug == slug; });
    if (found == entries.end())
        return std::nullopt;
    const std::string fallback_name = found->slug + ".velm";
    std::optional<Bytes> bytes;
    if (found->file_name)
        bytes = files.read(std::string(sample_folder) + *found->file_name);
    // The slug-based name is tried only when the first read gave no buffer. A document that was
    // found but fails the check below is not replaced by the fallback.
    if (!bytes || !*bytes)
        bytes = files.read(std::string(sample_folder) + fallback_name);
    if (!bytes || !*bytes || !acceptable_document(**bytes))
        return std::nullopt;
    // The name is copied out of the entry before the entry is moved on the next line. It remains
    // the index's file name even if the bytes came from the fallback.
    OriginalFile file{found->file_name.value_or(fallback_name), std::move(*bytes), std::nullopt};
    return ResolvedSample{std::move(*found), std::move(file)};
}

Json list_bundled_samples(const shell::CallerWindow& caller, const EmbeddedFiles& files)
{
    if (!allowed(caller))
        return denied();
    // Starting from an explicit array makes an empty list appear as [] instead of null.
    Json samples = Json::array();
    for (const auto& entry : read_index(files))
        samples.push_back(entry);
    return available(Json{{"samples", std::move(samples)}});
}

Json select_bundled_sample(const shell::CallerWindow& caller, const FileState& state, const EmbeddedFiles& files,
                           std::string_view slug)
{
    if (!allowed(caller))
        return denied();
    auto sample = resolve_bundled_sample_file(files, slug);
    if (!sample)
        return failed(codes::sample_unavailable);
    // The document moves into the state; the page receives only its name and selection id, not its
    // bytes.
    SelectedFile selected = state.stage_sample(std::move(sample->file));
    return available(Json{{"file", selected}});
}

} // namespace velm::file_io
