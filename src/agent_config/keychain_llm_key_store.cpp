/*
 * Passes one secret between a keyring item and the LlmKeyStore interface, turning keyring failures
 * into LlmStoreError codes. A read copies the bytes out as a string, and a write hands them over
 * as a byte span.
 */
#include "agent_config/keychain_llm_key_store.h"

#include <cstdint>
#include <span>

namespace velm::agent_config {

KeychainLlmKeyStore::KeychainLlmKeyStore()
    : m_item(std::string(llm_key_service), std::string(llm_key_account))
{
}

LlmStoreResult<std::optional<std::string>> KeychainLlmKeyStore::read_item()
{
    // The keyring refuses a value outside 1..4096 bytes itself; every failure
    // reads as an unavailable store.
    auto stored = m_item.read(max_llm_key_bytes);
    // Invalid keeps its own code here and other errors become Unavailable; read_llm_key then
    // reports both as Unavailable.
    if (!stored)
        return std::unexpected(stored.error() == account::StoreError::Invalid ? LlmStoreError::Invalid
                                                                               : LlmStoreError::Unavailable);
    // An absent item is a success without a value, so callers test first for an error, then for a
    // value.
    if (!*stored)
        return std::optional<std::string>();
    return std::optional<std::string>(std::string((*stored)->view()));
}

LlmStoreResult<void> KeychainLlmKeyStore::write_item(std::string_view value)
{
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    if (!m_item.replace(bytes))
        return std::unexpected(LlmStoreError::WriteFailed);
    return {};
}

LlmStoreResult<void> KeychainLlmKeyStore::delete_item()
{
    if (!m_item.remove())
        return std::unexpected(LlmStoreError::DeleteFailed);
    return {};
}

} // namespace velm::agent_config
