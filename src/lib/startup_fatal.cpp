/*
 * Writes a last message and aborts, and starts detached threads whose failure to start takes that
 * same path.
 */
#include "lib/startup_fatal.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace velm::lib {

void stop_program(std::string_view message, std::string_view detail)
{
    // A string_view need not end in a null byte, so the precision passed with %.*s bounds the
    // read.
    if (detail.empty())
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    else
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                     static_cast<int>(detail.size()), detail.data());
    std::fflush(stderr);
    std::abort();
}

void spawn_detached(std::function<void()> work)
{
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        stop_program(fatal::spawn_failed, error.what());
    }
}

} // namespace velm::lib
