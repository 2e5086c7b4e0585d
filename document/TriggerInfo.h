#pragma once

#include <cstdint>

//==============================================================================
/** The product a document, a page or the serial link is set up for. */
enum ProductMode
{
    pendaluxMode      = 0,
    korvaneStereoMode = 1,
    korvaneMonoMode   = 2
};

/** Bits of a trigger's flags byte. */
enum TriggerFlags
{
    triggerTypeMask     = 0x03,   // type minus one: 0 Edge, 1 Level, 2 Latch
    activeInterfaceFlag = 0x04,   // clear = Contact Closure
    invertFlag          = 0x08,
    retriggerFlag       = 0x10,
    loopFlag            = 0x20,
    polyFlag            = 0x40,
    lockVoiceFlag       = 0x80
};

/** What a trigger does when it fires. */
enum TriggerFunction
{
    normalFunction = 1,
    nextFunction,
    previousFunction,
    randomFunction,
    pauseFunction,
    resumeFunction,
    stopFunction,
    volumeUpFunction,
    volumeDownFunction,
    midiBankUpFunction,
    midiBankDownFunction,
    triggerBankUpFunction,
    triggerBankDownFunction,
    syncedSetFunction
};

/** True for the functions that act on a track range (2 to 7 and 14). */
inline bool isRangedFunction (int function) noexcept
{
    return (function >= nextFunction && function <= stopFunction) || function == syncedSetFunction;
}

/** Bits of the "#MIDI" line's value. */
enum MidiFlags
{
    serialMidiFlag     = 1,
    ignoreVelocityFlag = 2,
    ignoreNoteOffFlag  = 4
};

//==============================================================================
/** The settings of one trigger. */
struct TriggerInfo
{
    int32_t triggerNumber = 0;   // 1 to 16
    uint8_t flags = 0;           // see TriggerFlags
    int32_t function = 0;        // a TriggerFunction, 1 to 14
    int32_t lowTrack = 0;        // 1 to 4096 for the ranged functions, else 0
    int32_t highTrack = 0;
    int32_t volume = 0;          // dB, -20 to 10
    int32_t output = 0;          // 0 to 7, 8 for all outputs
};
