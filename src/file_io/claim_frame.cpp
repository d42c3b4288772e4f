#include "file_io/claim_frame.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "file_io/reply.h"

namespace velm::file_io {

namespace {

// Keys of a generic JSON object come out in byte order; invalid UTF-8 in a name
// becomes U+FFFD instead of an exception, so a header always serialises.
std::string header_text(const Json& header)
{
    return header.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Frame frame_of(const std::string& header, std::span<const std::uint8_t> bytes)
{
    if (header.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("claim frame header too long");
    const auto n = static_cast<std::uint32_t>(header.size());
    Frame frame;
    frame.reserve(4 + header.size() + bytes.size());
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<std::uint8_t>(n >> shift));
    frame.insert(frame.end(), header.begin(), header.end());
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return frame;
}

} // namespace

Frame encode_binary_claim_frame(std::string_view native_session_id, std::string_view name,
                                std::span<const std::uint8_t> bytes)
{
    Json header{{"status", "available"}, {"nativeSessionId", native_session_id}, {"name", name}};
    return frame_of(header_text(header), bytes);
}

Frame refused_claim_frame()
{
    return frame_of(header_text(denied()), {});
}

Frame unavailable_claim_frame()
{
    return frame_of(header_text(denied(codes::selection_unavailable)), {});
}

Frame claim_selection_bytes(const FileState& files, std::string_view selection_id, const FrameEncoder& encode)
{
    auto claim = files.claim(selection_id);
    if (!claim)
        return unavailable_claim_frame();
    try {
        return encode(claim->session_id, claim->file.name, claim->file.data());
    } catch (...) {
        // Put things back only while the session is still there: if the broker
        // was cleared meanwhile, the old selection must not come back to life.
        files.with_files([&](Files& state) {
            if (state.sessions.erase(claim->session_id) == 1)
                state.selections.emplace(std::string(selection_id), std::move(claim->file));
        });
        throw;
    }
}

} // namespace velm::file_io
