#include "platform/interrupt.h"

#include <csignal>

namespace {
// Written by a signal handler: the one type the language lets it write.
volatile std::sig_atomic_t g_requested = 0;
int g_holds = 0;
} // namespace

void interrupt_request() noexcept
{
    g_requested = 1;
}

bool interrupt_pending()
{
    return g_requested != 0;
}

void interrupt_point()
{
    if (g_requested != 0 && g_holds == 0)
        throw interrupted();
}

interrupt_hold::interrupt_hold()
{
    interrupt_point();
    ++g_holds;
}

interrupt_hold::~interrupt_hold()
{
    --g_holds;
}

void interrupt_forget()
{
    g_requested = 0;
    g_holds = 0;
}
