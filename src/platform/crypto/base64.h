#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velm::crypto {

// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> data);

} // namespace velm::crypto
