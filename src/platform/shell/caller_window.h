#pragma once

#include <optional>
#include <string>

namespace velm::shell {

// What the shell knows about the web view that sent a command. The shell fills
// it from the view itself (never from anything the page says); tests build it
// by hand. `url` is empty when the view's current address could not be read.
struct CallerWindow {
    std::string label;
    std::optional<std::string> url;
};

} // namespace velm::shell
