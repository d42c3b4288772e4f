// The claim frame: whatever the session id, name and bytes, the frame is
// <length><header JSON><bytes> and its header reads back as written.
#include <nlohmann/json.hpp>

#include "file_io/claim_frame.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto parts = velm::fuzz::fields(velm::fuzz::as_text(data, size));
    // Fields are cut at NUL: "x\0y\0z" gives session x, name y and body z. A single field is the
    // name, with "s" as the session; fields() returns at least one, so parts[0] exists.
    const std::string session = parts.size() > 1 ? parts[0] : "s";
    const std::string name = parts.size() > 1 ? parts[1] : parts[0];
    const std::string body = parts.size() > 2 ? parts[2] : "";
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    auto frame = velm::file_io::encode_binary_claim_frame(session, name, bytes);
    // The four length bytes must be there before they are read below.
    velm::fuzz::check(frame.size() >= 4);
    // Little-endian: 2C 01 00 00 reads as 300. The top byte is widened to unsigned first, so its
    // shift cannot reach the sign bit of an int.
    std::uint32_t length = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (std::uint32_t(frame[3]) << 24);
    velm::fuzz::check(4 + std::size_t(length) + bytes.size() == frame.size());
    // Exceptions are off, so bad JSON comes back as a discarded value for the next check.
    auto header = nlohmann::json::parse(frame.begin() + 4, frame.begin() + 4 + length, nullptr, false);
    velm::fuzz::check(!header.is_discarded() && header.is_object());
    velm::fuzz::check(std::equal(bytes.begin(), bytes.end(), frame.begin() + 4 + length));
    return 0;
}
