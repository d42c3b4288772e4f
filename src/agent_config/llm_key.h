#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/shell/caller_window.h"

namespace velm::agent_config {

// Why the language-model key store could not do its work.
enum class LlmStoreError { Unavailable, Invalid, WriteFailed, DeleteFailed };

template<typename T>
using LlmStoreResult = std::expected<T, LlmStoreError>;

// The one keychain item that holds the language-model key (service
// "nqonmgh.iwct.jyfyro.aiv", account "default", never synchronised). The
// implementations only move bytes; the rules on the value live in
// read_llm_key and write_llm_key. Every operation may be called from any thread.
class LlmKeyStore {
public:
    virtual ~LlmKeyStore() = default;
    // The stored bytes, or none when there is no item.
    virtual LlmStoreResult<std::optional<std::string>> read_item() = 0;
    // Adds the item or replaces its value.
    virtual LlmStoreResult<void> write_item(std::string_view value) = 0;
    // An absent item counts as deleted.
    virtual LlmStoreResult<void> delete_item() = 0;
};

inline constexpr std::string_view llm_key_service = "nqonmgh.iwct.jyfyro.aiv";
inline constexpr std::string_view llm_key_account = "default";
inline constexpr std::size_t max_llm_key_bytes = 4096;

// The stored key; a value that is not 1 to 4096 bytes of UTF-8 is Invalid.
LlmStoreResult<std::optional<std::string>> read_llm_key(LlmKeyStore& store);
// Stores the trimmed key; a blank key deletes the item. A key that is too long
// or holds a control character is Invalid and leaves the store untouched.
LlmStoreResult<void> write_llm_key(LlmKeyStore& store, std::string_view key);

// The command bodies and the replies the table gives when a pool job is lost.
nlohmann::json llm_key_get(const shell::CallerWindow& caller, LlmKeyStore& store);
nlohmann::json llm_key_set(const shell::CallerWindow& caller, LlmKeyStore& store, std::string_view key);
nlohmann::json llm_key_clear(const shell::CallerWindow& caller, LlmKeyStore& store);
nlohmann::json llm_key_error(std::string_view code);

} // namespace velm::agent_config
