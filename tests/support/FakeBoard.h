#pragma once

#include "TemporaryFolder.h"
#include "TestTiming.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <termios.h>
#include <thread>
#include <vector>

//==============================================================================
/**
    The serial-port environment of the tests: a temporary mapping directory of
    COMn links and an empty stand-in for /sys/class/tty, so that the only ports
    the program finds are the fake boards. While it exists, this process's
    environment (and so that of every child process started meanwhile) holds
    PAVOLINE_COM_PORTS_DIR and PAVOLINE_TTY_CLASS_DIR pointing at them; the
    previous values come back when it goes.

    Fake boards share the environment that is alive when they are made.
*/
class FakePortEnvironment
{
public:
    FakePortEnvironment();
    ~FakePortEnvironment();

    /** The environment alive now, or a new one. */
    static std::shared_ptr<FakePortEnvironment> getOrCreate();

    const juce::File& getMappingDirectory() const noexcept      { return mappingDir; }

    /** The variables to pass to a child process that should see the same ports. */
    juce::StringPairArray getVariables() const;

private:
    TemporaryFolder root { "pavoline-ports" };
    juce::File mappingDir, ttyClassDir;
    juce::StringPairArray previous;

    JUCE_DECLARE_NON_COPYABLE (FakePortEnvironment)
};

//==============================================================================
/**
    A board on a pseudo-terminal.

    The slave side is presented as port COMn through the mapping directory; the
    board holds the master side, records every byte the program sends (with the
    time each piece arrived) and sends whatever the test asks for. It can stop
    reading, like a board that hangs, and it can vanish, like an adaptor pulled
    out: hangUp() closes the master.
*/
class FakeBoard
{
public:
    explicit FakeBoard (int portNumber = 7);
    ~FakeBoard();

    //==============================================================================
    int getPortNumber() const noexcept                  { return portNumber; }

    /** "COMn". */
    juce::String getPortName() const;

    /** The pseudo-terminal's slave device, e.g. /dev/pts/4. */
    const juce::String& getDevicePath() const noexcept  { return slavePath; }

    /** The friendly name under which the port is listed (the port selector's text). */
    juce::String getFriendlyName() const;

    FakePortEnvironment& getEnvironment() const noexcept { return *environment; }

    /** The terminal's current line settings, as the program left them. */
    termios getTerminalSettings() const;

    //==============================================================================
    /** Everything the program has sent so far. */
    std::vector<juce::uint8> getReceived() const;

    /** Waits until at least count bytes have arrived in all; false on time-out. */
    bool waitForBytes (size_t count, int timeoutMs = longWaitMs()) const;

    /** Waits until nothing more has arrived for quietMs; returns the bytes received. */
    std::vector<juce::uint8> waitForQuiet (int quietMs = 100, int timeoutMs = 3000) const;

    /** The received bytes cut into frames (F0 AA length ... ); bytes outside frames are skipped. */
    std::vector<std::vector<juce::uint8>> getReceivedFrames() const;

    /** The time at which the byte with this index in getReceived() arrived. */
    std::chrono::steady_clock::time_point getArrivalTime (size_t byteIndex) const;

    /** Forgets what has been received so far. */
    void clearReceived();

    //==============================================================================
    /** Sends bytes to the program; waits while the terminal's buffer is full, up to the time-out.
        Returns the number of bytes sent. */
    size_t send (const void* data, size_t size, int timeoutMs = longWaitMs());
    size_t send (std::initializer_list<juce::uint8> bytes);
    size_t send (const std::vector<juce::uint8>& bytes);

    /** Sends the frame F0 AA (payload size + 5) code payload 55. */
    size_t sendReply (juce::uint8 code, std::initializer_list<juce::uint8> payload = {});

    /** A board that stops reading: the program's writes pile up and, once the terminal's
        buffer is full, cannot complete. */
    void setReading (bool shouldRead);

    /** The board vanishes: the master side closes and the program's side hangs up. */
    void hangUp();

private:
    void readLoop();

    std::shared_ptr<FakePortEnvironment> environment;
    int portNumber;
    std::atomic<int> masterFd { -1 };
    int slaveFd = -1;
    juce::String slavePath;
    juce::File link;

    mutable std::mutex lock;
    mutable std::condition_variable arrived;
    std::vector<juce::uint8> received;
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> arrivals;   // end index, time
    size_t clearedCount = 0;

    std::atomic<bool> reading { true }, running { true }, hangUpRequested { false };
    std::thread reader;

    JUCE_DECLARE_NON_COPYABLE (FakeBoard)
};
