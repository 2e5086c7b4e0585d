/*
 * Builds the byte frames sent to the board and the serial device path for a chosen port. Each
 * public builder hands a command code and its payload bytes to makeFrame, which wraps them in the
 * two start bytes, a length byte counting the whole frame, the code and the end byte. Payloads
 * depend on the product mode: the Pendalux forms drop the output index and spread the trigger
 * flags into separate bytes.
 */
#include "CommandFrame.h"

#include <initializer_list>

namespace CommandFrame
{

namespace
{
    // These split a value into little-endian bytes, with negatives in two's complement, so -6
    // gives FA FF.
    juce::uint8 lowByte (int value) noexcept    { return static_cast<juce::uint8> (value & 0xff); }
    juce::uint8 highByte (int value) noexcept   { return static_cast<juce::uint8> ((value >> 8) & 0xff); }

    /** Frames a command and its payload: start bytes, length, code, payload, end byte. */
    juce::MemoryBlock makeFrame (Code command, std::initializer_list<juce::uint8> payload)
    {
        juce::MemoryBlock frame;
        // The length counts the payload plus five framing bytes: an empty request gives 5, and a
        // three-byte volume payload gives 8.
        const auto length = static_cast<juce::uint8> (payload.size() + 5);

        for (auto b : { frameStartByte1, frameStartByte2, length, static_cast<juce::uint8> (command) })
            frame.append (&b, 1);

        for (auto b : payload)
            frame.append (&b, 1);

        frame.append (&frameEndByte, 1);
        return frame;
    }

    // Gives 1 or 0 for one bit, so each Pendalux option travels as its own byte.
    juce::uint8 flag (juce::uint8 flags, int bit) noexcept     { return (flags & bit) != 0 ? 1 : 0; }
}

juce::MemoryBlock makeRequest (Code command)
{
    return makeFrame (command, {});
}

juce::MemoryBlock makeOutputVolume (int mode, int dB, int outputIndex)
{
    if (mode == pendaluxMode)
        return makeFrame (outputVolumeCommand, { lowByte (dB), highByte (dB) });

    return makeFrame (outputVolumeCommand, { static_cast<juce::uint8> (outputIndex & 0x0f), lowByte (dB), highByte (dB) });
}

juce::MemoryBlock makeTriggerTest (int mode, const TriggerInfo& t)
{
    // Trigger numbers 1 to 16 go out as 0 to 15.
    const auto number = lowByte (t.triggerNumber - 1);

    if (mode == pendaluxMode)
    {
        // Packs retrigger, loop and lock into bits 0 to 2; retrigger and lock together give 5.
        const auto options = static_cast<juce::uint8> (flag (t.flags, retriggerFlag)
                                                        + 2 * flag (t.flags, loopFlag)
                                                        + 4 * flag (t.flags, lockVoiceFlag));

        return makeFrame (triggerTestCommand,
                          { number,
                            flag (t.flags, activeInterfaceFlag),
                            flag (t.flags, invertFlag),
                            static_cast<juce::uint8> ((t.flags & triggerTypeMask) + 1),
                            options,
                            flag (t.flags, polyFlag),
                            lowByte (t.function),
                            lowByte (t.volume),
                            lowByte (t.lowTrack), highByte (t.lowTrack),
                            lowByte (t.highTrack), highByte (t.highTrack) });
    }

    // The Korvane payload sends the flags byte unchanged and adds the output.
    return makeFrame (triggerTestCommand,
                      { number,
                        t.flags,
                        lowByte (t.volume),
                        lowByte (t.output),
                        lowByte (t.function),
                        lowByte (t.lowTrack), highByte (t.lowTrack),
                        lowByte (t.highTrack), highByte (t.highTrack) });
}

juce::MemoryBlock makeAmpPower (bool on)
{
    return makeFrame (ampPowerCommand, { static_cast<juce::uint8> (on ? 1 : 0) });
}

juce::MemoryBlock makeInputMix (int mask)
{
    return makeFrame (inputMixCommand, { static_cast<juce::uint8> (mask & 0x0f) });
}

juce::String makeDevicePath (const juce::String& portText)
{
    juce::String path ("\\\\.\\");
    const auto start = portText.indexOf ("COM");

    // Takes "COM" and the two characters after it, so "(COM3)" yields "COM3)" and "COM12" yields
    // "COM12". Without a "COM", only the prefix is returned.
    if (start >= 0)
        path += portText.substring (start, start + 5);

    // Drops the last character whenever a ")" appears anywhere in the path.
    if (path.containsChar (')'))
        path = path.dropLastCharacters (1);

    return path;
}

} // namespace CommandFrame
