/*
 * Answers get, set and clear requests for the language-model key with JSON replies. Each of the
 * three commands asks file_io::allowed about the calling window before it touches the store. The
 * value rules sit in read_llm_key and write_llm_key, and the commands turn their errors into code
 * strings.
 */
#include "agent_config/llm_key.h"

#include <algorithm>

#include "agent_config/agent_targets.h"
#include "file_io/origin_guard.h"

namespace velm::agent_config {

namespace {

using Json = nlohmann::json;

Json denied()
{
    return Json{{"status", "denied"}};
}

// Overwrites the bytes before the string lets its memory go.
void wipe(std::string& secret)
{
    // The fill must run before clear(), because begin() to end() spans nothing once the size is
    // zero.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

LlmStoreResult<std::optional<std::string>> read_llm_key(LlmKeyStore& store)
{
    auto stored = store.read_item();
    if (!stored)
        return std::unexpected(LlmStoreError::Unavailable);
    if (!*stored)
        return std::optional<std::string>();
    auto& value = **stored;
    // The limit counts bytes, not characters: 4096 bytes pass and 4097 are Invalid.
    if (value.empty() || value.size() > max_llm_key_bytes || !is_utf8(value)) {
        wipe(value);
        return std::unexpected(LlmStoreError::Invalid);
    }
    return std::move(*stored);
}

LlmStoreResult<void> write_llm_key(LlmKeyStore& store, std::string_view key)
{
    auto trimmed = trim_unicode(key);
    if (trimmed.empty()) {
        if (!store.delete_item())
            return std::unexpected(LlmStoreError::DeleteFailed);
        return {};
    }
    if (trimmed.size() > max_llm_key_bytes || has_control_character(trimmed))
        return std::unexpected(LlmStoreError::Invalid);
    if (!store.write_item(trimmed))
        return std::unexpected(LlmStoreError::WriteFailed);
    return {};
}

Json llm_key_error(std::string_view code)
{
    return Json{{"status", "error"}, {"code", std::string(code)}};
}

Json llm_key_get(const shell::CallerWindow& caller, LlmKeyStore& store)
{
    if (!file_io::allowed(caller))
        return denied();
    auto key = read_llm_key(store);
    // An Invalid stored value gets the same code as a store that cannot be read.
    if (!key)
        return llm_key_error("credential-store-unavailable");
    bool has = key->has_value();
    Json reply{{"status", "available"}, {"hasKey", has}, {"key", has ? **key : std::string()}};
    // The reply already holds its own copy, so wiping this string leaves the answer intact.
    if (has)
        wipe(**key);
    return reply;
}

Json llm_key_set(const shell::CallerWindow& caller, LlmKeyStore& store, std::string_view key)
{
    if (!file_io::allowed(caller))
        return denied();
    // Uses the same trim as write_llm_key, so a blank key, which deletes the item, is answered
    // with hasKey false.
    bool has = !trim_unicode(key).empty();
    auto written = write_llm_key(store, key);
    // A failed delete for a blank key also lands here and is answered as a write failure.
    if (!written)
        return llm_key_error(written.error() == LlmStoreError::Invalid ? "invalid-key"
                                                                        : "credential-store-write-failed");
    return Json{{"status", "available"}, {"hasKey", has}};
}

Json llm_key_clear(const shell::CallerWindow& caller, LlmKeyStore& store)
{
    if (!file_io::allowed(caller))
        return denied();
    if (!store.delete_item())
        return llm_key_error("credential-store-delete-failed");
    return Json{{"status", "available"}, {"hasKey", false}};
}

} // namespace velm::agent_config
