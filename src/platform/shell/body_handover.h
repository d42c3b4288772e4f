#pragma once

#include <cstddef>
#include <cstdint>

namespace velm::shell {

// Large ipc reply bodies (a claimed document) reach the page through the web
// process extension as one shared memory file rather than through the ipc
// scheme, which the web view reads in 8 KiB pieces. The names below are shared
// by the shell, the extension and the page's bridge.

// The user message carrying a body: parameters "(st)", the hand-over token and
// the body's length, and one file descriptor holding exactly the body.
inline constexpr const char* handover_message = "velm.body";
// The extension's replies: the bridge holds the body, or it does not (the shell
// then sends the body through the scheme as usual).
inline constexpr const char* handover_taken = "velm.body.taken";
inline constexpr const char* handover_refused = "velm.body.refused";
// The bridge's function that receives (token, ArrayBuffer) and answers true.
inline constexpr const char* handover_function = "__takeBody";
// The response header naming the token of a body handed over this way; the
// response itself then has no body.
inline constexpr const char* handover_header = "X-Velm-Body";

// Bodies from this size on are handed over; smaller ones cost less through the
// scheme than the shared memory file does.
inline constexpr std::size_t min_handover_bytes = 1u << 20;
// The extension refuses anything larger (no document comes close).
inline constexpr std::uint64_t max_handover_bytes = 1ull << 30;

// The extension's folder, relative to the program's own folder in a build
// folder and to its parent (the prefix) in an installed tree.
inline constexpr const char* handover_extension_dir = "lib/velm-reader/web-extensions";
inline constexpr const char* handover_extension_file = "libvelm-web-transport.so";

} // namespace velm::shell
