#include "account/memory_store.h"

#include <fmt/format.h>

#include "platform/crypto/random.h"

namespace velm::account {

MemoryStore::MemoryStore(bool persistent)
    : m_persistent(persistent)
{
}

void MemoryStore::fail(Op op, StoreError error)
{
    std::lock_guard lock(m_mutex);
    m_failures[op] = error;
}

void MemoryStore::clear_failure(Op op)
{
    std::lock_guard lock(m_mutex);
    m_failures.erase(op);
}

void MemoryStore::set_gate(std::function<void(Op)> gate)
{
    std::lock_guard lock(m_mutex);
    m_gate = std::move(gate);
}

std::optional<std::string> MemoryStore::stored_record() const
{
    std::lock_guard lock(m_mutex);
    if (!m_record)
        return std::nullopt;
    return std::string(m_record->view());
}

std::optional<std::string> MemoryStore::stored_email() const
{
    std::lock_guard lock(m_mutex);
    return m_email;
}

bool MemoryStore::intent() const
{
    std::lock_guard lock(m_mutex);
    return m_intent;
}

int MemoryStore::calls(Op op) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(op);
    return it == m_calls.end() ? 0 : it->second;
}

std::optional<StoreError> MemoryStore::enter(Op op)
{
    std::function<void(Op)> gate;
    {
        std::lock_guard lock(m_mutex);
        gate = m_gate;
    }
    if (gate)
        gate(op);
    std::lock_guard lock(m_mutex);
    ++m_calls[op];
    auto it = m_failures.find(op);
    if (it == m_failures.end())
        return std::nullopt;
    return it->second;
}

bool MemoryStore::persistent() const { return m_persistent; }

StoreResult<std::optional<SecretBytes>> MemoryStore::read()
{
    if (auto error = enter(Op::Read))
        return std::unexpected(*error);
    std::lock_guard lock(m_mutex);
    return m_record;
}

StoreResult<void> MemoryStore::replace(std::span<const std::uint8_t> bytes)
{
    if (auto error = enter(Op::Replace))
        return std::unexpected(*error);
    if (bytes.empty() || bytes.size() > max_session_bytes)
        return std::unexpected(StoreError::Invalid);
    std::lock_guard lock(m_mutex);
    m_record = SecretBytes(bytes);
    return {};
}

StoreResult<void> MemoryStore::remove()
{
    if (auto error = enter(Op::Remove))
        return std::unexpected(*error);
    std::lock_guard lock(m_mutex);
    m_record.reset();
    return {};
}

StoreResult<bool> MemoryStore::forget_intent()
{
    if (auto error = enter(Op::ForgetIntent))
        return std::unexpected(*error);
    std::lock_guard lock(m_mutex);
    return m_intent;
}

StoreResult<void> MemoryStore::set_forget_intent(bool flag)
{
    if (auto error = enter(Op::SetForgetIntent))
        return std::unexpected(*error);
    std::lock_guard lock(m_mutex);
    m_intent = flag;
    if (flag)
        m_email.reset();
    return {};
}

StoreResult<std::string> MemoryStore::read_or_create_did_hash()
{
    if (auto error = enter(Op::DidHash))
        return std::unexpected(*error);
    std::lock_guard lock(m_mutex);
    if (!m_did)
        m_did = fmt::format("{:016x}{:016x}{:016x}{:016x}", crypto::random_u64(), crypto::random_u64(),
            crypto::random_u64(), crypto::random_u64());
    return *m_did;
}

StoreResult<std::optional<std::string>> MemoryStore::read_last_email()
{
    if (auto error = enter(Op::ReadLastEmail))
        return std::unexpected(*error);
    std::lock_guard lock(m_mutex);
    if (m_intent)
        return std::optional<std::string>();
    return m_email;
}

StoreResult<void> MemoryStore::write_last_email(std::string_view address)
{
    if (auto error = enter(Op::WriteLastEmail))
        return std::unexpected(*error);
    auto clean = clean_stored_email(address);
    if (!clean)
        return std::unexpected(StoreError::Invalid);
    std::lock_guard lock(m_mutex);
    m_email = std::move(*clean);
    return {};
}

StoreResult<void> MemoryStore::delete_last_email()
{
    if (auto error = enter(Op::DeleteLastEmail))
        return std::unexpected(*error);
    std::lock_guard lock(m_mutex);
    m_email.reset();
    return {};
}

} // namespace velm::account
