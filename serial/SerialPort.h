#pragma once

#include "SerialApi.h"

#include <juce_core/juce_core.h>

//==============================================================================
/** The line settings of a serial port. */
struct SerialPortConfig
{
    juce::int32 baudRate = 0;       // bits per second
    juce::int32 dataBits = 0;       // data bits per character (its low byte is used)
    juce::int32 parity = 0;         // 0 none, 1 odd, 2 even, 3 space, 4 mark
    juce::int32 stopBits = 0;       // 0 one, 1 one and a half, 2 two
    juce::int32 flowControl = 0;    // 0 none, 1 hardware, 2 XON/XOFF
};

/** Builds the device-control block for a configuration, starting from an all-zero block. */
SerialApi::DCB makeDeviceControlBlock (const SerialPortConfig& config) noexcept;

//==============================================================================
/**
    One COM port, opened for overlapped reads and writes.

    The serial streams use the handle from their own threads; close() runs only
    after both have ended.
*/
class SerialPort
{
public:
    /** Opens the port and, when that worked, applies the configuration. Test isOpen() afterwards. */
    SerialPort (const juce::String& devicePath, const SerialPortConfig& config);

    /** Closes the port if it is still open. */
    ~SerialPort();

    /** Opens a device path such as \\.\COM3 exclusively; false when it cannot be opened. */
    bool open (const juce::String& devicePath);

    /** Applies line settings; false without a handle or when the device refuses them. */
    bool setConfig (const SerialPortConfig& config);

    bool isOpen() const noexcept                        { return handle != nullptr; }

    /** Releases the port; does nothing when it is not open. */
    void close();

    SerialApi::HANDLE getHandle() const noexcept        { return handle; }
    const juce::String& getDevicePath() const noexcept  { return devicePath; }

    /** The present COM ports: friendly name (keys compared ignoring case) -> device path. */
    static juce::StringPairArray getAvailablePorts();

private:
    SerialApi::HANDLE handle = nullptr;
    juce::String devicePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialPort)
};
