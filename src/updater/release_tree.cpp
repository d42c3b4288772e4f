/*
 * Ties an unpacked release tree to a public key in two separate checks. inspect_release_tree
 * follows a chain: the Ed25519 signature covers the bytes of SHA256SUMS, and the digest listed
 * there covers release.json. verify_tree_files compares the whole tree with that list but does not
 * look at the signature, so it takes both calls to tie every file to the key. The two share no
 * state and read the list afresh. The parsers accept a single strict spelling, which lets digests
 * and paths be compared as plain strings.
 */
#include "updater/release_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/fs/read_capped.h"
#include "platform/fs/unique_fd.h"

namespace velm::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t release_json_cap = 4096;
constexpr std::size_t signed_list_cap = 4 * 1024 * 1024;
// A well-formed signature file takes 129 of these bytes: 128 hex digits and the line feed.
constexpr std::size_t signature_cap = 256;

std::unexpected<std::string> fail(std::string_view code)
{
    return std::unexpected(std::string(code));
}

// Upper-case digits give -1 like any other stray character. Digests are compared as strings with
// the lower-case output of to_hex, so a second spelling could not match.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool is_lower_hex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; });
}

// Wants two digits for each of the N bytes, high half first: "1f" becomes 1 * 16 + 15 = 31. The
// digits are checked before the loop, so hex_value cannot return -1 inside it.
template<std::size_t N>
std::optional<std::array<std::uint8_t, N>> hex_bytes(std::string_view text)
{
    if (text.size() != 2 * N || !is_lower_hex(text))
        return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto byte : bytes)
        out += fmt::format("{:02x}", byte);
    return out;
}

// A plain relative path: parts separated by single "/", none empty, ".", "..".
bool is_plain_relative(std::string_view path)
{
    if (path.empty() || path.size() > 1024 || path.front() == '/' || path.back() == '/')
        return false;
    std::size_t start = 0;
    // The last part ends at path.size(), which puts start one past it and ends the loop. In "a//b"
    // the second part runs from 2 to 2, is empty and refuses the path.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return std::none_of(path.begin(), path.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '\\';
    });
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path, std::size_t cap)
{
    // Asks for one byte more than the cap, so that a file of exactly cap bytes passes while a
    // longer one shows itself and is refused instead of being cut short.
    auto bytes = velm::fs::read_capped(path, cap + 1, velm::fs::Follow::no_final_link);
    if (!bytes || bytes->size() > cap)
        return std::nullopt;
    return std::move(*bytes);
}

} // namespace

// Parses with a callback that sees keys and brackets as they arrive, then checks the finished
// object. Four members in total plus the four lookups below mean that no other key can be present.
std::optional<ReleaseJson> parse_release_json(std::span<const std::uint8_t> body)
{
    std::set<std::string> keys;
    bool nested_or_repeated = false;
    int depth = 0;
    // The finished object holds a key once however often it was written, so repeats have to be
    // caught here. The outer object raises depth to 1; anything that opens inside it makes 2 and
    // refuses the document.
    auto watch = [&](int, Json::parse_event_t event, Json& value) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
            if (++depth > 1)
                nested_or_repeated = true;
        } else if (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end) {
            --depth;
        } else if (event == Json::parse_event_t::key && depth == 1) {
            if (!keys.insert(value.get<std::string>()).second)
                nested_or_repeated = true;
        }
        // True keeps every value; refusal is left to the flag, read after parsing.
        return true;
    };
    // The last argument turns exceptions off: malformed input comes back as a discarded value.
    Json document = Json::parse(body.begin(), body.end(), watch, false);
    if (document.is_discarded() || nested_or_repeated || !document.is_object() || document.size() != 4)
        return std::nullopt;
    const auto identifier = document.find("identifier");
    const auto version = document.find("version");
    const auto build = document.find("build");
    const auto platform = document.find("platform");
    if (identifier == document.end() || !identifier->is_string() || version == document.end() ||
        !version->is_string() || build == document.end() || !build->is_number_unsigned() ||
        platform == document.end() || !platform->is_string())
        return std::nullopt;
    ReleaseJson release;
    release.identifier = identifier->get<std::string>();
    release.version = version->get<std::string>();
    release.platform = platform->get<std::string>();
    // Read as 64 bits and range-checked before narrowing; 4294967296 cast straight to 32 bits
    // would become 0.
    auto number = build->get<std::uint64_t>();
    if (release.identifier.empty() || !parse_semver(release.version) || number == 0 || number > UINT32_MAX)
        return std::nullopt;
    release.build = static_cast<std::uint32_t>(number);
    return release;
}

// Walks the text line by line and refuses the whole list at the first bad line; no partial list is
// returned.
std::optional<std::vector<SignedFile>> parse_signed_list(std::span<const std::uint8_t> body)
{
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // With a line feed guaranteed at the end, the find in the loop always succeeds and `end` needs
    // no test.
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    std::vector<SignedFile> files;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end - at);
        at = end + 1;
        // The shortest line has 64 digits, two spaces and a one-byte path, 67 in all. Testing the
        // size first also keeps substr(64, 2) within the line.
        if (line.size() < 67 || line.substr(64, 2) != "  ")
            return std::nullopt;
        auto digest = line.substr(0, 64);
        auto path = line.substr(66);
        if (!is_lower_hex(digest) || !is_plain_relative(path) || path == tree_sums_file ||
            path == tree_signature_file)
            return std::nullopt;
        // Comparing with the previous path alone is enough: strictly rising order rules out
        // duplicates anywhere in the list. verify_tree_files relies on this when it compares
        // counts.
        if (!files.empty() && !(files.back().path < path))
            return std::nullopt;
        files.push_back({std::string(path), std::string(digest)});
    }
    return files;
}

std::optional<PublicKey> parse_public_key(std::string_view hex)
{
    return hex_bytes<32>(hex);
}

std::string key_fingerprint(const PublicKey& key)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), out, &length, EVP_sha256(), nullptr);
    return to_hex({out, length});
}

bool verify_signature(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature_file,
                      const PublicKey& key)
{
    std::string_view text(reinterpret_cast<const char*>(signature_file.data()), signature_file.size());
    // Also refuses an empty file, so the size() - 1 below cannot wrap around.
    if (!text.ends_with('\n'))
        return false;
    auto signature = hex_bytes<64>(text.substr(0, text.size() - 1));
    if (!signature)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named here and the message goes through the
    // one-shot EVP_DigestVerify instead of piecewise updates.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // The call can also return a negative value on error, so only 1 counts as a match.
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(), message.data(), message.size()) == 1;
}

std::optional<std::string> sha256_file_hex(const fs::path& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. The type is then tested on
    // the open descriptor, so it is the very file being read that is known to be regular.
    velm::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<std::uint8_t> buffer(65'536);
    for (;;) {
        auto n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), out, &length);
    return to_hex({out, length});
}

// Failures come in a fixed order: an unreadable release.json or one for another platform is
// reported before the signature is looked at, and a missing key counts as an identity mismatch. Of
// the listed files only release.json is hashed here.
Outcome<BundleMetadata> inspect_release_tree(const fs::path& tree, const std::optional<PublicKey>& key,
                                             std::string_view platform)
{
    auto release_bytes = read_file(tree / tree_release_file, release_json_cap);
    if (!release_bytes)
        return fail(codes::metadata_invalid);
    auto release = parse_release_json(*release_bytes);
    if (!release || release->platform != platform)
        return fail(codes::metadata_invalid);

    auto list_bytes = read_file(tree / tree_sums_file, signed_list_cap);
    auto signature = read_file(tree / tree_signature_file, signature_cap);
    if (!list_bytes || !signature || !key)
        return fail(codes::identity_mismatch);
    // The raw bytes are verified before they are parsed, so parse_signed_list sees only a list
    // signed with this key.
    if (!verify_signature(*list_bytes, *signature, *key))
        return fail(codes::identity_mismatch);
    auto list = parse_signed_list(*list_bytes);
    if (!list)
        return fail(codes::signature_invalid);
    // release.json must be the one that was signed.
    auto listed = std::find_if(list->begin(), list->end(), [](const SignedFile& f) { return f.path == tree_release_file; });
    auto digest = sha256_file_hex(tree / tree_release_file);
    if (listed == list->end() || !digest || *digest != listed->sha256)
        return fail(codes::signature_invalid);
    return BundleMetadata{release->identifier, release->version, release->build, key_fingerprint(*key)};
}

// Compares the set of paths first and hashes afterwards, so a file too many or too few is found
// before any content is read. The list is taken as it stands; its signature is checked in
// inspect_release_tree.
Outcome<void> verify_tree_files(const fs::path& tree)
{
    auto list_bytes = read_file(tree / tree_sums_file, signed_list_cap);
    if (!list_bytes)
        return fail(codes::signature_invalid);
    auto list = parse_signed_list(*list_bytes);
    if (!list)
        return fail(codes::signature_invalid);

    // Every regular file present, by its path relative to the tree.
    std::set<std::string> present;
    std::error_code error;
    for (fs::recursive_directory_iterator it(tree, fs::directory_options::none, error), end; it != end;
         it.increment(error)) {
        if (error)
            return fail(codes::extract_failed);
        // symlink_status does not follow links, so a link to a regular file or a directory is
        // refused below as neither. Directories are skipped without being recorded, so an empty
        // one passes.
        auto status = it->symlink_status(error);
        if (error)
            return fail(codes::extract_failed);
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status))
            return fail(codes::extract_invalid);
        present.insert(it->path().lexically_relative(tree).generic_string());
    }
    // When opening the tree or a step of the walk fails, the iterator becomes the end iterator and
    // the loop stops, so the error has to be tested again here.
    if (error)
        return fail(codes::extract_failed);
    // The list cannot name these two, so they leave the set before counting. Only the ones at the
    // root go; a file of the same name in a subfolder must be listed.
    present.erase(std::string(tree_sums_file));
    present.erase(std::string(tree_signature_file));

    // Equal counts, no duplicates in the list and every listed path present together make the two
    // sets equal, so no separate search for extra files is needed.
    if (present.size() != list->size())
        return fail(codes::extract_invalid);
    for (const auto& file : *list) {
        if (!present.contains(file.path))
            return fail(codes::extract_invalid);
    }
    for (const auto& file : *list) {
        auto digest = sha256_file_hex(tree / file.path);
        if (!digest)
            return fail(codes::extract_invalid);
        if (*digest != file.sha256)
            return fail(codes::signature_invalid);
    }
    return {};
}

} // namespace velm::updater
