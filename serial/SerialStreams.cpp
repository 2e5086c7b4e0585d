#include "SerialStreams.h"

using namespace SerialApi;

namespace
{
    /** How long a stream's destructor waits for its thread before it waits without limit. */
    constexpr int threadStopWaitMs = 500;

    /** The longest single wait of either thread, which bounds how late an exit request is seen. */
    constexpr DWORD passWaitMs = 100;
}

//==============================================================================
SerialPortInputStream::SerialPortInputStream (SerialPort* port)
    : juce::Thread ("SerialInThread"),
      serialPort (port)
{
    startThread();
}

SerialPortInputStream::~SerialPortInputStream()
{
    // The thread appends to the buffer: it must have ended before the buffer goes.
    signalThreadShouldExit();

    if (! waitForThreadToExit (threadStopWaitMs))
        waitForThreadToExit (-1);
}

juce::int64 SerialPortInputStream::getTotalLength()
{
    const juce::ScopedLock sl (bufferLock);
    return byteCount;
}

bool SerialPortInputStream::isExhausted()
{
    const juce::ScopedLock sl (bufferLock);
    return byteCount == 0;
}

int SerialPortInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const juce::ScopedLock sl (bufferLock);
    const auto n = juce::jmax (0, juce::jmin (maxBytesToRead, byteCount));

    if (n > 0)
    {
        buffer.copyTo (destBuffer, 0, static_cast<size_t> (n));
        buffer.removeSection (0, static_cast<size_t> (n));
        byteCount -= n;
    }

    return n;
}

juce::String SerialPortInputStream::readNextLine()
{
    juce::String line;
    unsigned char byte = 0;

    while (read (&byte, 1) == 1 && byte != '\n')
        line += juce::String::charToString (static_cast<juce::juce_wchar> (byte));

    return line.trim();
}

void SerialPortInputStream::appendByte (char byte)
{
    const juce::ScopedLock sl (bufferLock);
    buffer.append (&byte, 1);
    ++byteCount;

    if (changeMessageMode == 2 || (changeMessageMode == 1 && byte == changeMessageByte))
        sendChangeMessage();
}

void SerialPortInputStream::run()
{
    auto event = CreateEventA (nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped {};
    overlapped.hEvent = event;
    DWORD eventMask = 0;

    while (serialPort != nullptr && serialPort->getHandle() != nullptr && ! threadShouldExit())
    {
        const auto handle = serialPort->getHandle();

        WaitCommEvent (handle, &eventMask, &overlapped);

        if (WaitForSingleObject (event, passWaitMs) != WAIT_OBJECT_0)
            continue;

        DWORD mask = 0;

        if (GetCommMask (handle, &mask) && (mask & EV_RXCHAR) != 0)
        {
            // The port's time-outs make each read complete at once with 0 or 1 byte. A board
            // that never stops sending must not keep the thread from seeing the exit request.
            while (! threadShouldExit())
            {
                char byte = 0;
                DWORD bytesRead = 0;
                ReadFile (handle, &byte, 1, &bytesRead, &overlapped);

                if (bytesRead == 0)
                    break;

                appendByte (byte);
            }
        }

        ResetEvent (event);
    }

    // A wait still pending refers to this thread's structure and event: drop it first.
    if (serialPort != nullptr && serialPort->getHandle() != nullptr)
    {
        DWORD unused = 0;
        CancelIo (serialPort->getHandle());
        GetOverlappedResult (serialPort->getHandle(), &overlapped, &unused, TRUE);
    }

    CloseHandle (event);
}

//==============================================================================
SerialPortOutputStream::SerialPortOutputStream (SerialPort* port)
    : juce::Thread ("SerialOutThread"),
      serialPort (port)
{
    startThread();
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    // The thread copies from the queue: it must have ended before the queue goes.
    signalThreadShouldExit();
    dataQueuedEvent.signal();
    notify();

    if (! waitForThreadToExit (threadStopWaitMs))
        waitForThreadToExit (-1);
}

bool SerialPortOutputStream::write (const void* data, size_t numBytes)
{
    {
        const juce::ScopedLock sl (bufferLock);
        buffer.append (data, numBytes);
        byteCount += static_cast<juce::int32> (numBytes);
    }

    dataQueuedEvent.signal();
    return true;
}

bool SerialPortOutputStream::waitForPendingWrite (HANDLE event)
{
    // Waiting in slices keeps the exit request visible while a board does not read:
    // the pending write is then cancelled instead of holding the thread for ever.
    while (! threadShouldExit())
        if (WaitForSingleObject (event, passWaitMs) == WAIT_OBJECT_0)
            return true;

    return false;
}

void SerialPortOutputStream::run()
{
    auto event = CreateEventA (nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped {};
    overlapped.hEvent = event;
    char piece[maxWriteSize];
    int retryPauseMs = 0;

    while (serialPort != nullptr && serialPort->getHandle() != nullptr && ! threadShouldExit())
    {
        const auto handle = serialPort->getHandle();
        bool isEmpty = false;

        {
            const juce::ScopedLock sl (bufferLock);
            isEmpty = byteCount == 0;
        }

        if (isEmpty)
        {
            dataQueuedEvent.wait (static_cast<int> (passWaitMs));

            const juce::ScopedLock sl (bufferLock);

            if (byteCount == 0)
                continue;
        }

        int pieceSize = 0;

        {
            const juce::ScopedLock sl (bufferLock);
            pieceSize = juce::jmin (byteCount, maxWriteSize);
            buffer.copyTo (piece, 0, static_cast<size_t> (pieceSize));
        }

        ResetEvent (event);
        DWORD written = 0;
        bool failedAtOnce = false;

        if (WriteFile (handle, piece, static_cast<DWORD> (pieceSize), nullptr, &overlapped))
        {
            GetOverlappedResult (handle, &overlapped, &written, TRUE);
        }
        else if (GetLastError() == ERROR_IO_PENDING)
        {
            if (! waitForPendingWrite (event))
                CancelIo (handle);

            GetOverlappedResult (handle, &overlapped, &written, TRUE);
        }
        else
        {
            failedAtOnce = true;
        }

        if (written > 0)
        {
            const juce::ScopedLock sl (bufferLock);
            const auto taken = juce::jmin (static_cast<int> (written), byteCount);
            buffer.removeSection (0, static_cast<size_t> (taken));
            byteCount -= taken;
        }

        if (failedAtOnce)
        {
            // The same bytes are tried again, after a pause that grows while the port keeps
            // failing; the destructor's notify() ends the pause at once.
            retryPauseMs = retryPauseMs == 0 ? 2 : juce::jmin (retryPauseMs * 2, maxRetryPauseMs);
            wait (retryPauseMs);
        }
        else
        {
            retryPauseMs = 0;
        }
    }

    CloseHandle (event);
}
