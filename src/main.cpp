/*
 * Passes the command line to velm::run, whose result becomes the exit status.
 */
#include "lib/run.h"

int main(int argc, char** argv)
{
    return velm::run(argc, argv);
}
