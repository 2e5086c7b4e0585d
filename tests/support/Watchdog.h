#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

//==============================================================================
/**
    Keeps a test from hanging: once the time is up, a rescue runs on a thread of
    its own (it opens the other end of a pipe, hangs up a terminal), so that a
    call that waits for it returns and the test fails instead of waiting forever.
    The rescue is given a flag that is set when the watchdog is stopped, so that
    it can keep trying until then. Stopping before the time is up runs nothing.
*/
class Watchdog
{
public:
    using Rescue = std::function<void (const std::atomic<bool>& stopping)>;

    Watchdog (int timeoutMs, Rescue rescueToRun)
        : rescue (std::move (rescueToRun)),
          thread ([this, timeoutMs]
          {
              {
                  std::unique_lock<std::mutex> lock (mutex);

                  if (condition.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return stopping.load(); }))
                      return;
              }

              fired = true;
              rescue (stopping);
          })
    {
    }

    ~Watchdog()     { stop(); }

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }

        condition.notify_all();

        if (thread.joinable())
            thread.join();
    }

    /** True once the time was up before the watchdog was stopped. */
    bool hasFired() const noexcept    { return fired; }

private:
    Rescue rescue;
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<bool> stopping { false }, fired { false };
    std::thread thread;
};
