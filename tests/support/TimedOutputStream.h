#pragma once

#include "serial/Communicator.h"

#include <chrono>
#include <mutex>
#include <vector>

//==============================================================================
/**
    The output stream of a link, noting the moment at which each piece of bytes was
    queued. The pauses that the program makes between frames show here as it made
    them, whatever time the bytes then take to reach the board on a busy machine.
*/
class TimedOutputStream  : public SerialPortOutputStream
{
public:
    using Clock = std::chrono::steady_clock;

    using SerialPortOutputStream::SerialPortOutputStream;

    /** Gives an open link one of these in place of its output stream. */
    static TimedOutputStream& installIn (Communicator& communicator)
    {
        jassert (communicator.portOpen);
        auto stream = std::make_unique<TimedOutputStream> (communicator.serialPort.get());
        auto& result = *stream;
        communicator.outputStream = std::move (stream);
        return result;
    }

    bool write (const void* data, size_t numBytes) override
    {
        {
            const std::lock_guard<std::mutex> sl (lock);
            queueTimes.push_back (Clock::now());
        }

        return SerialPortOutputStream::write (data, numBytes);
    }

    /** When each write so far was made, in order. */
    std::vector<Clock::time_point> getQueueTimes() const
    {
        const std::lock_guard<std::mutex> sl (lock);
        return queueTimes;
    }

private:
    mutable std::mutex lock;
    std::vector<Clock::time_point> queueTimes;
};
