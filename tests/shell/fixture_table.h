#pragma once

#include <string_view>

#include "platform/shell/embedded_files.h"

namespace velm::shell::testing {

// "hello velm" compressed with Brotli (brotli 1.0.9, default quality).
inline constexpr char hello_stream[] = "\x21\x24\x00\x04hello velm\x03";
inline constexpr std::string_view hello { hello_stream, sizeof hello_stream - 1 };

} // namespace velm::shell::testing
