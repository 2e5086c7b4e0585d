#pragma once

#include "document/TriggerInfo.h"

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The frames of the board protocol, the same in both directions:

        F0 AA, length of the whole frame, command or reply code, payload, 55

    Numbers wider than a byte are 16-bit little-endian, negative ones two's
    complement; there is no checksum. The builders here are pure functions of
    their arguments and the product mode.
*/
namespace CommandFrame
{
    constexpr juce::uint8 frameStartByte1 = 0xf0;
    constexpr juce::uint8 frameStartByte2 = 0xaa;
    constexpr juce::uint8 frameEndByte    = 0x55;

    /** Received frames with a length byte from 1 to this are accepted. */
    constexpr int maxReceivedLength = 31;

    enum Code : juce::uint8
    {
        getVersionCommand    = 0x01,
        getSystemInfoCommand = 0x02,
        stopAllCommand       = 0x04,
        outputVolumeCommand  = 0x05,
        triggerTestCommand   = 0x06,
        ampPowerCommand      = 0x09,
        inputMixCommand      = 0x0f,

        versionReply         = 0x81,
        systemInfoReply      = 0x82
    };

    /** A frame without payload, such as F0 AA 05 04 55 for stopAllCommand. */
    juce::MemoryBlock makeRequest (Code command);

    /** F0 AA 08 05 output dBlo dBhi 55 in the Korvane modes, F0 AA 07 05 dBlo dBhi 55 on the Pendalux. */
    juce::MemoryBlock makeOutputVolume (int mode, int dB, int outputIndex);

    /** The 14-byte Korvane or 17-byte Pendalux trigger test. */
    juce::MemoryBlock makeTriggerTest (int mode, const TriggerInfo& trigger);

    /** F0 AA 06 09 (1 or 0) 55. */
    juce::MemoryBlock makeAmpPower (bool on);

    /** F0 AA 06 0F (mask & 0x0F) 55. */
    juce::MemoryBlock makeInputMix (int mask);

    /** The device path for a port selector text: "\\.\" and the five characters from the
        first "COM", less a final ")"; so "USB Serial Port (COM3)" gives \\.\COM3. */
    juce::String makeDevicePath (const juce::String& portText);
}
