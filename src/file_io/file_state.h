#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "file_io/original_file.h"

namespace velm::file_io {

using MonotonicClock = std::chrono::steady_clock;
// Reads the monotonic clock. Tests inject their own to age sessions.
using Clock = std::function<MonotonicClock::time_point()>;

// A claimed document stays usable this long after its claim.
inline constexpr std::chrono::seconds session_lifetime{86'400};
// The pending list keeps at most this many entries, dropping the oldest.
inline constexpr std::size_t max_pending = 32;

// Identifier prefixes.
namespace prefixes {
inline constexpr std::string_view opened = "opened";
inline constexpr std::string_view selected = "selected";
inline constexpr std::string_view sample = "sample";
inline constexpr std::string_view library = "library";
inline constexpr std::string_view local_asset = "local-asset";
inline constexpr std::string_view native = "native";
inline constexpr std::string_view exported = "export";
} // namespace prefixes

// String hashing for the broker's maps: SipHash-1-3 under keys drawn from the
// random source when the map is built, so each map has keys of its own.
struct RandomKeyedHash {
    using is_transparent = void;
    RandomKeyedHash();
    std::size_t operator()(std::string_view key) const;

private:
    std::uint64_t m_k0;
    std::uint64_t m_k1;
};

template<typename T>
using IdMap = std::unordered_map<std::string, T, RandomKeyedHash, std::equal_to<>>;

// A claimed document and the instant (monotonic) from which it is refused.
struct Session {
    OriginalFile file;
    MonotonicClock::time_point expiry;

    bool valid_at(MonotonicClock::time_point now) const { return now < expiry; }
};

// The broker's record. Only touched through FileState::with_files, under its lock.
struct Files {
    // Documents opened from outside the page that it has not collected yet.
    std::deque<SelectedFile> pending;
    // Override of the bookshelf directory; nothing in the program sets it.
    std::optional<std::filesystem::path> bookshelf_dir;
    // Staged documents, each claimable once.
    IdMap<OriginalFile> selections;
    // Claimed documents.
    IdMap<Session> sessions;
    // Export identifier -> native session identifier.
    IdMap<std::string> exports;
    std::uint64_t generation = 0;
    // Counts every identifier issued; never reset.
    std::uint64_t token_counter = 0;
    // True while a native file dialog of any kind is on screen.
    bool dialog_open = false;
};

// Issues one identifier "<prefix>-<generation>-<counter>-<16 hex digits>". The
// caller holds the broker lock.
std::string token(Files& files, std::string_view prefix);

// What `claim` hands back: the new session's identifier and the document.
struct Claim {
    std::string session_id;
    OriginalFile file;
};

// The file broker: a shared handle to one mutex over one `Files` record.
// Copies of the handle share the record, so the operations are const: they
// change the shared record, never the handle. Every operation takes the lock
// for its own step only.
class FileState {
public:
    FileState();
    explicit FileState(Clock clock);

    std::uint64_t generation() const;

    // Sets the dialog flag and returns the generation, or nothing (and no
    // change) when a dialog is already open.
    std::optional<std::uint64_t> try_begin_dialog() const;
    void finish_dialog() const;

    // Ends a page's life: generation + 1, then drops selections, pending opens,
    // sessions and exports. The token counter, the dialog flag and the
    // bookshelf override stay.
    void clear() const;

    // Removes the selection and turns it into a native session that expires
    // one `session_lifetime` from now. Nothing when the selection is unknown.
    std::optional<Claim> claim(std::string_view selection_id) const;

    SelectedFile stage_library_file(OriginalFile file) const;
    SelectedFile stage_sample(OriginalFile file) const;
    // Stages `file` as a selection under an identifier with `prefix`.
    SelectedFile stage(std::string_view prefix, OriginalFile file) const;

    MonotonicClock::time_point now() const;

    // Runs `fn(Files&)` under the broker lock and returns its result.
    template<typename F>
    decltype(auto) with_files(F&& fn) const
    {
        std::lock_guard lock(m_shared->mutex);
        return std::forward<F>(fn)(m_shared->files);
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        Files files;
        Clock clock;
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace velm::file_io
