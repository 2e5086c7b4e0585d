/*
 * Implements the test timing helpers: one scale factor, read once from the environment, stretches
 * every span. Waits check their condition against a Deadline and sleep 1 ms between checks.
 */
#include "TestTiming.h"

#include <ctime>

namespace
{
    double cpuMs (clockid_t clock)
    {
        timespec t {};
        ::clock_gettime (clock, &t);
        return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) / 1.0e6;
    }
}

int scaledMs (int milliseconds)
{
    // Read once and then kept. A value below 1, or one that is not a number, gives 1, so spans are
    // never shortened or zeroed.
    static const int scale = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("PAVOLINE_TEST_TIME_SCALE", "1").getIntValue());
    return milliseconds * scale;
}

int longWaitMs()
{
    return scaledMs (20000);
}

bool waitUntil (std::function<bool()> condition, int timeoutMs)
{
    const Deadline deadline (timeoutMs);

    while (! condition())
    {
        if (deadline.hasPassed())
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

double processCpuMs()    { return cpuMs (CLOCK_PROCESS_CPUTIME_ID); }
double threadCpuMs()     { return cpuMs (CLOCK_THREAD_CPUTIME_ID); }
