#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/** A time span of the tests, stretched for builds that run slower: the sanitizer
    test presets set PAVOLINE_TEST_TIME_SCALE (ThreadSanitizer slows the program
    down about tenfold). */
int scaledMs (int milliseconds);

/** How long a test waits for something that is bound to happen: a message, a reply,
    bytes at the fake board, a window, a process that ends. A wait ends as soon as it
    happens, so only a fault makes a test wait this long; the limit lies far beyond any
    delay that a busy machine adds. */
int longWaitMs();

/** The bound for what the program does at once or after one short wait of its own,
    such as a thread that sees an exit request between its waits of 100 ms. It lies
    far beyond any delay that a busy machine adds and below the time-outs that the
    program would otherwise wait out; the usual figures are in the benchmarks. */
constexpr double promptMs = 1000.0;

/** A moment that lies a time span ahead, by the millisecond counter. */
class Deadline
{
public:
    explicit Deadline (int milliseconds = longWaitMs())
        : end (juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds) {}

    bool hasPassed() const noexcept     { return msLeft() <= 0; }
    int msLeft() const noexcept         { return (int) (end - juce::Time::getMillisecondCounter()); }

private:
    juce::uint32 end;
};

/** Sleeps in short steps until the condition holds; false when the time-out passed first. */
bool waitUntil (std::function<bool()> condition, int timeoutMs = longWaitMs());

/** The processor time this process, or only the calling thread, has used so far. Unlike
    the time on the clock, it does not grow while other programs keep the machine busy. */
double processCpuMs();
double threadCpuMs();

/** The time on the clock that the action took. */
template <typename Action>
double millisecondsFor (Action&& action)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    action();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
