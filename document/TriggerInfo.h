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

/** The volume outputs of a product: 1 on the Pendalux, 4 on the Korvane Stereo and
    8 on the Korvane Mono; 0 for a value that is no product.
*/
inline int getNumOutputs (int mode) noexcept
{
    return mode == pendaluxMode      ? 1
         : mode == korvaneStereoMode ? 4
         : mode == korvaneMonoMode   ? 8
                                     : 0;
}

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

/** The tracks a ranged function can name. */
constexpr int lowestTrack = 1;
constexpr int highestTrack = 4096;

/** True for a usable track range: both ends in 1 to 4096, high not below low. */
inline bool isValidTrackRange (int lowTrack, int highTrack) noexcept
{
    return lowTrack >= lowestTrack && lowTrack <= highestTrack
        && highTrack >= lowestTrack && highTrack <= highestTrack
        && highTrack >= lowTrack;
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
