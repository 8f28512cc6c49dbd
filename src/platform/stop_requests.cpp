// Kept apart from interrupt.cpp: a program that only uses the tool's
// layers (zantipor-board) links no port back end, and so has no
// stop_requests_catch.
#include "platform/interrupt.h"

stop_request_watch::stop_request_watch()
{
    interrupt_forget();
    stop_requests_catch();
}

stop_request_watch::~stop_request_watch()
{
    stop_requests_release();
    interrupt_forget();
}
