#pragma once

namespace velm {

// Starts the reader: single instance, managed states, window, event loop.
// Returns the process exit code.
int run(int argc, char** argv);

} // namespace velm
