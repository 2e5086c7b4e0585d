#pragma once

#include "SerialPort.h"

#include <juce_events/juce_events.h>

//==============================================================================
/**
    Received bytes of an open SerialPort.

    Its thread, "SerialInThread", waits for received characters and appends
    every byte to a buffer; read() takes bytes from the front of that buffer and
    never waits for the port.
*/
class SerialPortInputStream  : public juce::InputStream,
                               public juce::ChangeBroadcaster,
                               public juce::Thread
{
public:
    /** Starts the reader thread on the port (not owned; it must stay open while the stream exists). */
    explicit SerialPortInputStream (SerialPort* port);

    /** Ends the reader thread, then releases the buffer. */
    ~SerialPortInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::String readNextLine() override;
    juce::int64 getPosition() override                 { return -1; }
    bool setPosition (juce::int64) override            { return false; }

    void run() override;

private:
    void appendByte (char byte);

    SerialPort* serialPort;
    juce::int32 byteCount = 0;
    juce::MemoryBlock buffer;
    juce::CriticalSection bufferLock;
    juce::int32 changeMessageMode = 0;      // 0 none, 1 on changeMessageByte, 2 on every byte
    char changeMessageByte = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialPortInputStream)
};

//==============================================================================
/**
    Bytes queued for an open SerialPort.

    write() only appends to a queue; the stream's thread, "SerialOutThread",
    sends the queue to the port in pieces of at most 128 bytes, in order.
*/
class SerialPortOutputStream  : public juce::OutputStream,
                                public juce::Thread
{
public:
    /** Starts the writer thread on the port (not owned; it must stay open while the stream exists). */
    explicit SerialPortOutputStream (SerialPort* port);

    /** Ends the writer thread, then releases the queue. Bytes not yet sent are dropped. */
    ~SerialPortOutputStream() override;

    void flush() override                              {}
    bool setPosition (juce::int64) override            { return false; }
    juce::int64 getPosition() override                 { return -1; }

    /** Appends the bytes to the queue and wakes the writer thread; never waits for the port. */
    bool write (const void* data, size_t numBytes) override;

    /** The largest piece handed to the port in one write. */
    static constexpr int maxWriteSize = 128;

    /** The longest pause between tries while writes keep failing at once. */
    static constexpr int maxRetryPauseMs = 100;

    void run() override;

private:
    bool waitForPendingWrite (SerialApi::HANDLE event);

    SerialPort* serialPort;
    juce::int32 byteCount = 0;
    juce::MemoryBlock buffer;
    juce::CriticalSection bufferLock;
    juce::WaitableEvent dataQueuedEvent { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialPortOutputStream)
};
