#include "lib/run.h"

#include <cstdio>

namespace velm {

int run(int, char**)
{
    std::puts("VELM Reader 0.3.10");
    return 0;
}

} // namespace velm
