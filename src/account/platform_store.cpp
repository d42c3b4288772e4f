#include "account/platform_store.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "file_io/private_files.h"
#include "platform/crypto/random.h"
#include "platform/keychain/secret_keychain.h"

namespace velm::account {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> service_names = {
    "private.velm.reader.account.refresh",
    "private.velm.reader.account.refresh.debug",
    "private.velm.reader.account.refresh.acceptance.overseas",
    "private.velm.reader.account.refresh.acceptance.domestic",
};

constexpr std::string_view email_file = "last-email.txt";
constexpr std::string_view did_file = "device.did";
constexpr std::string_view intent_file = "forget.intent";
constexpr std::string_view intent_bytes = "forget\n";

struct Folder {
    fs::path home;
    fs::path path;
};

std::optional<Folder> folder_for(std::string_view service)
{
    auto root = file_io::app_data_root();
    if (!root)
        return std::nullopt;
    return Folder { root->home, root->root / "Account" / std::string(service) };
}

enum class Walk { present, missing, refused };

// Walks `folder` from the root without following links: every part must be a
// real directory; a missing part stops the walk.
Walk walk(const fs::path& folder)
{
    fs::path built;
    for (const auto& part : folder) {
        if (part == "." || part == "..")
            return Walk::refused;
        built /= part;
        struct stat info {};
        if (::lstat(built.c_str(), &info) != 0)
            return errno == ENOENT ? Walk::missing : Walk::refused;
        if (!S_ISDIR(info.st_mode))
            return Walk::refused;
    }
    return Walk::present;
}

enum class Entry { absent, regular, other, error };

Entry entry_of(const fs::path& path, off_t* size = nullptr)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Entry::absent : Entry::error;
    if (!S_ISREG(info.st_mode))
        return Entry::other;
    if (size)
        *size = info.st_size;
    return Entry::regular;
}

// Reads at most `limit` + 1 bytes of a regular file opened without following links.
std::optional<std::string> read_small(const fs::path& path, std::size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data(limit + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
}

StoreResult<bool> intent_present(const Folder& folder)
{
    switch (walk(folder.path)) {
    case Walk::refused:
        return std::unexpected(StoreError::ForgetFailed);
    case Walk::missing:
        return false;
    case Walk::present:
        break;
    }
    off_t size = 0;
    switch (entry_of(folder.path / intent_file, &size)) {
    case Entry::absent:
        return false;
    case Entry::regular:
        break;
    default:
        return std::unexpected(StoreError::ForgetFailed);
    }
    if (size > 16)
        return std::unexpected(StoreError::ForgetFailed);
    auto data = read_small(folder.path / intent_file, 16);
    if (!data || *data != intent_bytes)
        return std::unexpected(StoreError::ForgetFailed);
    return true;
}

StoreResult<void> write_file(const Folder& folder, std::string_view name, std::string_view data, StoreError failure)
{
    if (!file_io::ensure_private_dir(folder.home, folder.path))
        return std::unexpected(failure);
    auto kind = entry_of(folder.path / name);
    if (kind != Entry::absent && kind != Entry::regular)
        return std::unexpected(failure);
    auto written = file_io::write_private_file(folder.path / name,
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0600);
    if (!written)
        return std::unexpected(failure);
    return {};
}

StoreResult<void> delete_file(const Folder& folder, std::string_view name, StoreError failure)
{
    switch (walk(folder.path)) {
    case Walk::refused:
        return std::unexpected(failure);
    case Walk::missing:
        return {};
    case Walk::present:
        break;
    }
    switch (entry_of(folder.path / name)) {
    case Entry::absent:
        return {};
    case Entry::regular:
        break;
    default:
        return std::unexpected(failure);
    }
    if (::unlink((folder.path / name).c_str()) != 0 && errno != ENOENT)
        return std::unexpected(failure);
    file_io::sync_parent_dir(folder.path);
    return {};
}

bool is_did(std::string_view text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::optional<std::string> generate_random_did_hash()
{
    std::array<std::uint8_t, 32> random {};
    if (!crypto::try_random_bytes(random))
        return std::nullopt;
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest {};
    SHA256(random.data(), random.size(), digest.data());
    volatile std::uint8_t* wipe = random.data();
    for (std::size_t i = 0; i < random.size(); ++i)
        wipe[i] = 0;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (auto byte : digest) {
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

PlatformStore::PlatformStore(std::uint8_t mode)
    : m_mode(mode < service_names.size() ? mode : 0)
{
}

std::string_view PlatformStore::service_name() const { return service_names[m_mode]; }

StoreResult<std::optional<SecretBytes>> PlatformStore::read()
{
    return keychain::SecretKeychain(std::string(service_name()), "session").read(max_session_bytes);
}

StoreResult<void> PlatformStore::replace(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() > max_session_bytes)
        return std::unexpected(StoreError::Invalid);
    return keychain::SecretKeychain(std::string(service_name()), "session").replace(bytes);
}

StoreResult<void> PlatformStore::remove()
{
    return keychain::SecretKeychain(std::string(service_name()), "session").remove();
}

StoreResult<bool> PlatformStore::forget_intent()
{
    auto folder = folder_for(service_name());
    if (!folder)
        return std::unexpected(StoreError::ForgetFailed);
    return intent_present(*folder);
}

StoreResult<void> PlatformStore::set_forget_intent(bool flag)
{
    auto folder = folder_for(service_name());
    if (!folder)
        return std::unexpected(StoreError::ForgetFailed);
    if (flag) {
        if (auto written = write_file(*folder, intent_file, intent_bytes, StoreError::ForgetFailed); !written)
            return written;
        // The address goes with the session it belonged to.
        (void)delete_file(*folder, email_file, StoreError::DeleteFailed);
        return {};
    }
    return delete_file(*folder, intent_file, StoreError::ForgetFailed);
}

StoreResult<std::string> PlatformStore::read_or_create_did_hash()
{
    auto folder = folder_for(service_name());
    if (!folder)
        return std::unexpected(StoreError::ForgetFailed);
    off_t size = 0;
    if (walk(folder->path) == Walk::present && entry_of(folder->path / did_file, &size) == Entry::regular
        && size <= 128) {
        if (auto text = read_small(folder->path / did_file, 128)) {
            auto start = text->find_first_not_of(" \t\r\n\f\v");
            auto end = text->find_last_not_of(" \t\r\n\f\v");
            if (start != std::string::npos && is_did(std::string_view(*text).substr(start, end - start + 1)))
                return text->substr(start, end - start + 1);
        }
    }
    auto fresh = generate_random_did_hash();
    if (!fresh)
        return std::unexpected(StoreError::Unavailable);
    // Kept when it can be; a store that cannot keep it still answers.
    (void)write_file(*folder, did_file, *fresh + "\n", StoreError::WriteFailed);
    return *fresh;
}

StoreResult<std::optional<std::string>> PlatformStore::read_last_email()
{
    auto folder = folder_for(service_name());
    if (!folder)
        return std::unexpected(StoreError::ForgetFailed);
    auto intent = intent_present(*folder);
    if (!intent)
        return std::unexpected(intent.error());
    if (*intent)
        return std::optional<std::string>();
    if (walk(folder->path) != Walk::present)
        return std::optional<std::string>();
    off_t size = 0;
    switch (entry_of(folder->path / email_file, &size)) {
    case Entry::absent:
        return std::optional<std::string>();
    case Entry::regular:
        break;
    default:
        return std::unexpected(StoreError::Invalid);
    }
    if (size < 1 || size > 320)
        return std::unexpected(StoreError::Invalid);
    auto data = read_small(folder->path / email_file, 320);
    if (!data)
        return std::unexpected(StoreError::Unavailable);
    if (data->empty() || data->size() > 320)
        return std::unexpected(StoreError::Invalid);
    auto clean = clean_stored_email(*data);
    if (!clean)
        return std::unexpected(StoreError::Invalid);
    return std::optional<std::string>(std::move(*clean));
}

StoreResult<void> PlatformStore::write_last_email(std::string_view address)
{
    auto folder = folder_for(service_name());
    if (!folder)
        return std::unexpected(StoreError::WriteFailed);
    auto clean = clean_stored_email(address);
    if (!clean)
        return std::unexpected(StoreError::Invalid);
    return write_file(*folder, email_file, *clean, StoreError::WriteFailed);
}

StoreResult<void> PlatformStore::delete_last_email()
{
    auto folder = folder_for(service_name());
    if (!folder)
        return std::unexpected(StoreError::DeleteFailed);
    return delete_file(*folder, email_file, StoreError::DeleteFailed);
}

} // namespace velm::account
