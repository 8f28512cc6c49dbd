/*
 * Passes the command line to zantipor_main, whose status becomes the exit status.
 */
#include "cli/zantipor.h"

int main(int argc, char** argv)
{
    return zantipor_main(argc, argv);
}
