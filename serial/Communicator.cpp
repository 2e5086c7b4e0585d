#include "Communicator.h"

#include <cstring>

//==============================================================================
Communicator::Communicator()
    : juce::Thread ("Communicator Thread")
{
}

Communicator::~Communicator()
{
    closePort();
}

//==============================================================================
bool Communicator::openPort (juce::String portText)
{
    // Only one link at a time: the streams of an open link use its port.
    if (portOpen || outputStream != nullptr || inputStream != nullptr)
        closePort();

    const auto path = CommandFrame::makeDevicePath (portText);

    serialPort.reset();
    serialPort = std::make_unique<SerialPort> (path, getLinkConfig());

    if (! serialPort->isOpen())
    {
        outputStream.reset();
        inputStream.reset();
        portOpen = false;
        return false;
    }

    outputStream = std::make_unique<SerialPortOutputStream> (serialPort.get());
    inputStream  = std::make_unique<SerialPortInputStream> (serialPort.get());
    portOpen = true;

    // A fresh receiver for the new link. Cleared here on the message thread, before the
    // thread starts, so that it cannot race a consumer still reading a reply left waiting.
    resetReceiver();
    startThread();
    return true;
}

void Communicator::closePort()
{
    stopThread (threadStopTimeoutMs);

    outputStream.reset();
    inputStream.reset();

    if (serialPort != nullptr)
    {
        serialPort->close();
        serialPort.reset();
    }

    portOpen = false;
}

//==============================================================================
bool Communicator::queue (const juce::MemoryBlock& frame)
{
    if (! portOpen || outputStream == nullptr)
        return false;

    return outputStream->write (frame.getData(), frame.getSize());
}

bool Communicator::sendTriggerTest (const TriggerInfo& trigger)
{
    if (trigger.triggerNumber < 1 || trigger.triggerNumber > 16)
        return false;

    return queue (CommandFrame::makeTriggerTest (mode, trigger));
}

bool Communicator::sendStopAll()
{
    return queue (CommandFrame::makeRequest (CommandFrame::stopAllCommand));
}

bool Communicator::requestInfo()
{
    if (! queue (CommandFrame::makeRequest (CommandFrame::getVersionCommand)))
        return false;

    juce::Thread::sleep (200);
    return queue (CommandFrame::makeRequest (CommandFrame::getSystemInfoCommand));
}

bool Communicator::sendAmpPower (bool on)
{
    if (mode != pendaluxMode)
        return false;

    return queue (CommandFrame::makeAmpPower (on));
}

bool Communicator::sendInputMix (int mask)
{
    if (mode == pendaluxMode)
        return false;

    return queue (CommandFrame::makeInputMix (mask));
}

bool Communicator::sendOutputVolume (int dB, int outputIndex)
{
    return queue (CommandFrame::makeOutputVolume (mode, dB, outputIndex));
}

//==============================================================================
int Communicator::copyReply (juce::uint8* destination) const
{
    // The slot belongs to the receiver while no reply waits.
    if (! replyReady.load (std::memory_order_acquire))
        return 0;

    if (replyLength >= 32)
        return 0;

    std::memcpy (destination, replyData, replyLength);
    return replyLength;
}

void Communicator::resetReceiver()
{
    replyLength = 0;
    std::memset (replyData, 0, sizeof (replyData));
    receiveState = 0;
    frameEndIndex = 0;
}

void Communicator::receiveByte (juce::uint8 byte)
{
    switch (receiveState)
    {
        case 0:
            // No frame starts while a reply waits: the slot must not change under its reader.
            if (replyReady.load (std::memory_order_acquire))
                return;

            if (byte == CommandFrame::frameStartByte1)
                receiveState = 1;

            return;

        case 1:
            receiveState = byte == CommandFrame::frameStartByte2 ? 2 : 0;
            return;

        case 2:
            if (byte >= 1 && byte <= CommandFrame::maxReceivedLength)
            {
                frameEndIndex = byte - 1;
                replyLength = static_cast<juce::uint8> (byte - 4);
                receiveState = 3;
            }
            else
            {
                receiveState = 0;
            }

            return;

        default:
            break;
    }

    if (receiveState != frameEndIndex)
    {
        replyData[receiveState - 3] = byte;
        receiveState = receiveState + 1 == 32 ? 0 : receiveState + 1;
        return;
    }

    receiveState = 0;

    if (byte == CommandFrame::frameEndByte)
    {
        replyReady.store (true, std::memory_order_release);
        sendChangeMessage();    // posts only while listeners are registered
    }
}

void Communicator::run()
{
    while (! threadShouldExit())
    {
        // A board that never stops sending must not keep the thread from seeing the exit request.
        while (inputStream->getTotalLength() > 0 && ! threadShouldExit())
        {
            juce::uint8 byte = 0;

            if (inputStream->read (&byte, 1) == 1)
                receiveByte (byte);
        }

        juce::Thread::sleep (1);
    }
}
