#pragma once

#include "agent_config/llm_key.h"
#include "platform/keychain/secret_keychain.h"

namespace velm::agent_config {

// The language-model key in the desktop keyring: one generic-password item
// under the key's service and account.
class KeychainLlmKeyStore final : public LlmKeyStore {
public:
    KeychainLlmKeyStore();

    LlmStoreResult<std::optional<std::string>> read_item() override;
    LlmStoreResult<void> write_item(std::string_view value) override;
    LlmStoreResult<void> delete_item() override;

private:
    keychain::SecretKeychain m_item;
};

} // namespace velm::agent_config
