/*
 * Keeps the broker's shared record and issues its identifiers. stage puts a document among the
 * selections, claim moves it to the sessions with an expiry time, and clear drops both along with
 * pending opens and exports. Raising the generation in clear lets work that began earlier notice
 * that its page is gone. All access to the record goes through with_files, while now reads the
 * clock without the lock.
 */
#include "file_io/file_state.h"

#include <array>

#include <fmt/format.h>

#include "platform/crypto/random.h"
#include "platform/crypto/siphash.h"

namespace velm::file_io {

namespace {

// Writes the lowest byte first whatever the machine's byte order: 0x0102 is stored as 02 01
// followed by six zeros.
void put_le(std::uint8_t* out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

// Copies of a hasher keep its keys, which a map needs to find its entries again.
RandomKeyedHash::RandomKeyedHash()
    : m_k0(crypto::random_u64())
    , m_k1(crypto::random_u64())
{
}

std::size_t RandomKeyedHash::operator()(std::string_view key) const
{
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    return static_cast<std::size_t>(crypto::siphash13(m_k0, m_k1, bytes));
}

std::string token(Files& files, std::string_view prefix)
{
    // Raised before use, so the first identifier of a new record starts like "opened-0-1-". As the
    // counter is never reset, no two identifiers of one record share it, even after a clear.
    const auto counter = ++files.token_counter;
    std::array<std::uint8_t, 16> input{};
    put_le(input.data(), counter);
    put_le(input.data() + 8, files.generation);
    const auto hash = crypto::thread_keyed_hash(input);
    return fmt::format("{}-{}-{}-{:016x}", prefix, files.generation, counter, hash);
}

FileState::FileState()
    : FileState(Clock{})
{
}

FileState::FileState(Clock clock)
    : m_shared(std::make_shared<Shared>())
{
    // An empty Clock, as the default constructor passes, selects the steady clock.
    m_shared->clock = clock ? std::move(clock) : Clock([] { return MonotonicClock::now(); });
}

std::uint64_t FileState::generation() const
{
    return with_files([](const Files& files) { return files.generation; });
}

// Each success must be paired with finish_dialog, or later dialogs stay refused. The generation
// lets the caller detect a clear in between.
std::optional<std::uint64_t> FileState::try_begin_dialog() const
{
    return with_files([](Files& files) -> std::optional<std::uint64_t> {
        if (files.dialog_open)
            return std::nullopt;
        files.dialog_open = true;
        return files.generation;
    });
}

void FileState::finish_dialog() const
{
    with_files([](Files& files) { files.dialog_open = false; });
}

void FileState::clear() const
{
    // The dropped documents are released after the lock is let go.
    IdMap<OriginalFile> selections;
    // Built before the lock is taken, and drawing its own hash keys. Each swap below exchanges
    // hashers as well as entries, so the record carries on with the new map's keys.
    IdMap<Session> sessions;
    with_files([&](Files& files) {
        ++files.generation;
        selections.swap(files.selections);
        files.pending.clear();
        sessions.swap(files.sessions);
        files.exports.clear();
    });
}

std::optional<Claim> FileState::claim(std::string_view selection_id) const
{
    const auto now = this->now();
    return with_files([&](Files& files) -> std::optional<Claim> {
        auto found = files.selections.find(selection_id);
        if (found == files.selections.end())
            return std::nullopt;
        // The document is taken out before its entry is erased, and the erase is what makes a
        // selection claimable once.
        auto file = std::move(found->second);
        files.selections.erase(found);
        auto id = token(files, prefixes::native);
        // The session and the returned document share the immutable buffer;
        // neither side can change what the other sees.
        files.sessions.emplace(id, Session{file, now + session_lifetime});
        // The moves come last because the emplace above still needed to copy both the identifier
        // and the document.
        return Claim{std::move(id), std::move(file)};
    });
}

SelectedFile FileState::stage(std::string_view prefix, OriginalFile file) const
{
    return with_files([&](Files& files) {
        // Copies the name while `file` is still whole; the next line moves it into the map.
        SelectedFile selected{file.name, token(files, prefix)};
        files.selections.emplace(selected.selection_id, std::move(file));
        return selected;
    });
}

SelectedFile FileState::stage_library_file(OriginalFile file) const
{
    return stage(prefixes::library, std::move(file));
}

SelectedFile FileState::stage_sample(OriginalFile file) const
{
    return stage(prefixes::sample, std::move(file));
}

// Takes no lock, so it may be called inside with_files as well as outside.
MonotonicClock::time_point FileState::now() const
{
    return m_shared->clock();
}

} // namespace velm::file_io
