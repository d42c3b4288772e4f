#include "account/credential_store.h"

#include <algorithm>
#include <atomic>

namespace velm::account {

std::string_view store_error_code(StoreError error)
{
    switch (error) {
    case StoreError::Unavailable:
        return "reader.account.credential-store-unavailable";
    case StoreError::Invalid:
        return "reader.account.credential-store-invalid";
    case StoreError::WriteFailed:
        return "reader.account.credential-store-write-failed";
    case StoreError::DeleteFailed:
        return "reader.account.credential-store-delete-failed";
    case StoreError::Timeout:
        return "reader.account.credential-store-timeout";
    case StoreError::ForgetFailed:
        return "reader.account.credential-store-forget-failed";
    }
    return "reader.account.credential-store-unavailable";
}

namespace {

void zero(std::vector<std::uint8_t>& bytes)
{
    // A volatile pointer keeps the compiler from dropping stores to memory
    // that is about to be released.
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes)
    : m_bytes(bytes.begin(), bytes.end())
{
}

SecretBytes::SecretBytes(std::string_view text)
    : m_bytes(text.begin(), text.end())
{
}

SecretBytes::SecretBytes(const SecretBytes& other)
    : m_bytes(other.m_bytes)
{
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other)
{
    if (this != &other) {
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

std::string_view SecretBytes::view() const
{
    return { reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size() };
}

void SecretBytes::wipe()
{
    zero(m_bytes);
    m_bytes.clear();
}

namespace {

// Decodes one UTF-8 code point; nullopt for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i)
{
    auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size())
        return std::nullopt;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_len[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += len;
    return cp;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

} // namespace

std::optional<std::string> clean_stored_email(std::string_view text)
{
    struct Cp {
        char32_t c;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Cp> cps;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t begin = i;
        auto cp = next_code_point(text, i);
        if (!cp)
            return std::nullopt;
        cps.push_back({ *cp, begin, i });
    }
    std::size_t first = 0;
    std::size_t last = cps.size();
    while (first < last && is_white_space(cps[first].c))
        ++first;
    while (last > first && is_white_space(cps[last - 1].c))
        --last;
    if (first == last)
        return std::nullopt;
    for (std::size_t k = first; k < last; ++k) {
        if (is_white_space(cps[k].c) || is_control(cps[k].c))
            return std::nullopt;
    }
    std::string trimmed(text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
    if (trimmed.size() > 320 || trimmed.find('@') == std::string::npos)
        return std::nullopt;
    return trimmed;
}

bool clean_text(std::string_view text, std::size_t max_bytes)
{
    if (text.empty() || text.size() > max_bytes)
        return false;
    for (std::size_t i = 0; i < text.size();) {
        auto cp = next_code_point(text, i);
        if (!cp || is_white_space(*cp) || is_control(*cp))
            return false;
    }
    return true;
}

} // namespace velm::account
