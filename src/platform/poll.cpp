/*
 * Hands out one function-local static by reference, so changes persist.
 */
#include "platform/poll.h"

poll_limits_t& poll_limits()
{
    static poll_limits_t limits;
    return limits;
}
