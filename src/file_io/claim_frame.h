#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "file_io/file_state.h"

namespace velm::file_io {

// The binary reply of `claim_selection_bytes`: a 4-byte little-endian header
// length N, N bytes of compact JSON (keys sorted, UTF-8 unescaped), then the
// document's bytes when the header says "available". Nothing else.
using Frame = std::vector<std::uint8_t>;

// The claimed form. Allocates the whole frame once, with capacity exactly
// 4 + N + bytes.size(), and copies the document once.
Frame encode_binary_claim_frame(std::string_view native_session_id, std::string_view name,
                                std::span<const std::uint8_t> bytes);

// {"status":"denied"}: the caller was refused (23 bytes in all).
Frame refused_claim_frame();

// {"error":{"code":"reader.native-selection-unavailable"},"status":"denied"}:
// the selection is unknown, already claimed or cleared, or the claim's job did
// not come back (78 bytes in all).
Frame unavailable_claim_frame();

using FrameEncoder =
    std::function<Frame(std::string_view native_session_id, std::string_view name, std::span<const std::uint8_t>)>;

// The body of `claim_selection_bytes`: claims the selection and answers its
// frame. If building the frame fails, the claim is undone (the new session
// goes, the selection comes back) before the error propagates, so a failed
// claim leaves the broker as it found it. `encode` is a seam for tests.
Frame claim_selection_bytes(const FileState& files, std::string_view selection_id,
                            const FrameEncoder& encode = encode_binary_claim_frame);

} // namespace velm::file_io
