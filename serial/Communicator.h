#pragma once

#include "CommandFrame.h"
#include "SerialStreams.h"

#include <atomic>
#include <memory>

//==============================================================================
/**
    The serial link to a board.

    openPort() opens a port at 57600 baud, 8N1, no flow control, with its two
    streams; the senders build command frames for the current product mode and
    queue them; the own thread, "Communicator Thread", polls the input stream
    every millisecond and assembles reply frames in a one-frame slot.

    The reply slot is handed to the message thread through replyReady: the
    receiver fills replyData and replyLength only while replyReady is clear,
    then sets it (release) and sends a change message; the consumer reads the
    slot only while replyReady is set (acquire), e.g. through copyReply(), and
    clears it when done, which lets the next frame in.

    Everything but run() is called on the message thread.
*/
class Communicator  : public juce::Thread,
                      public juce::ChangeBroadcaster
{
public:
    Communicator();

    /** Stops the thread and closes the link if one is still open. */
    ~Communicator() override;

    //==============================================================================
    /** Opens the link for a port selector text such as "... (COM3)"; true when the port opened.
        A link still open is closed first. */
    bool openPort (juce::String portText);

    /** Closes the link: stops the own thread (2000 ms), deletes the output and then the input
        stream, closes and destroys the port. Safe when no link is open. */
    void closePort();

    //==============================================================================
    // Each sender returns true once its frame is queued, and false (sending nothing) while
    // the link is not open or when the frame does not apply.

    /** The trigger-test frame of the current mode; false for a trigger number outside 1 to 16. */
    bool sendTriggerTest (const TriggerInfo& trigger);

    bool sendStopAll();

    /** The version request, a 200 ms pause on the calling thread, then the system-info request. */
    bool requestInfo();

    /** Pendalux only. */
    bool sendAmpPower (bool on);

    /** Korvane modes only. */
    bool sendInputMix (int mask);

    bool sendOutputVolume (int dB, int outputIndex);

    //==============================================================================
    /** Copies the waiting reply (code and payload) into a buffer of at least 31 bytes and
        returns its size; 0 when no reply waits or its length is 32 or more. Leaves replyReady set. */
    int copyReply (juce::uint8* destination) const;

    /** The receiver: one received byte through the frame state machine. Called by run();
        callable directly (no thread, no port) to drive the receiver by hand. */
    void receiveByte (juce::uint8 byte);

    /** Clears the reply slot (not replyReady) and starts hunting for a frame. */
    void resetReceiver();

    void run() override;

    //==============================================================================
    /** The line settings of every link. */
    static SerialPortConfig getLinkConfig() noexcept     { return { 57600, 8, 0, 0, 0 }; }

    static constexpr int threadStopTimeoutMs = 2000;
    static constexpr int replyDataSize = 1023;

    std::unique_ptr<SerialPort> serialPort;                 // also kept after a failed open
    std::unique_ptr<SerialPortOutputStream> outputStream;   // exists while the link is open
    std::unique_ptr<SerialPortInputStream> inputStream;     // exists while the link is open

    int mode = korvaneStereoMode;                           // a ProductMode: chooses the frame layouts
    bool portOpen = false;

    std::atomic<bool> replyReady { false };
    juce::uint8 replyLength = 0;                            // code and payload bytes in replyData
    juce::uint8 replyData[replyDataSize] = {};

private:
    bool queue (const juce::MemoryBlock& frame);

    int receiveState = 0;       // 0 hunting for F0, 1 expecting AA, 2 the length, 3+ index of the next byte
    int frameEndIndex = 0;      // index of the end byte of the frame being received

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Communicator)
};
