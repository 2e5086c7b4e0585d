/*
    The trigger-line reader on arbitrary text.

    Every line is read in the three product modes, into a record that starts out
    from the input as well. A line that is read gives a record whose own line,
    read again, gives that same line back; a line that is not read leaves the
    record untouched. The line is also found, fetched and deleted in a small
    document and a trigger is added in front of it.
*/

#include "document/InitFile.h"



#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    [[noreturn]] void failure (const char* what, const juce::String& line)
    {
        std::fprintf (stderr, "trigger line invariant broken: %s\n%s\n", what, line.toRawUTF8());
        std::abort();
    }

    bool sameRecord (const TriggerInfo& a, const TriggerInfo& b)
    {
        return a.triggerNumber == b.triggerNumber && a.flags == b.flags && a.function == b.function
            && a.lowTrack == b.lowTrack && a.highTrack == b.highTrack && a.volume == b.volume && a.output == b.output;
    }

    int32_t takeInt (const uint8_t*& data, size_t& size)
    {
        uint32_t value = 0;

        for (int i = 0; i < 4 && size > 0; ++i, ++data, --size)
            value = (value << 8) | *data;

        return (int32_t) value;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The first bytes fill the record the line is read into; the rest is the line,
    // which, as in a document, ends at a zero byte.
    TriggerInfo initial;
    initial.triggerNumber = takeInt (data, size);
    initial.flags = (uint8_t) takeInt (data, size);
    initial.function = takeInt (data, size);
    initial.lowTrack = takeInt (data, size);
    initial.highTrack = takeInt (data, size);
    initial.volume = takeInt (data, size);
    initial.output = takeInt (data, size);

    auto* text = reinterpret_cast<const char*> (data);
    const std::string bytes (text, strnlen (text, size));
    const juce::String line (juce::CharPointer_UTF8 (bytes.c_str()), juce::CharPointer_UTF8 (bytes.c_str() + bytes.size()));

    for (int mode : { 0, 1, 2 })
    {
        auto record = initial;
        const bool parsed = InitFile::parseTriggerLine (mode, line, record);

        if (! parsed)
        {
            if (! sameRecord (record, initial))
                failure ("a line that was not read changed the record", line);

            continue;
        }

        if (record.triggerNumber < 0 || record.triggerNumber > 16)
            failure ("trigger number outside 0 to 16", line);

        if (InitFile::getTriggerNumber (line) != record.triggerNumber)
            failure ("trigger number differs from the parsed one", line);

        if (mode == 0 && record.output != 0)
            failure ("a Pendalux line gave an output", line);

        const auto formatted = InitFile::formatTriggerLine (mode, record);

        if (formatted.isNotEmpty())
        {
            auto again = record;

            if (! InitFile::parseTriggerLine (mode, formatted, again))
                failure ("a formatted line is not read back", formatted);

            if (InitFile::formatTriggerLine (mode, again) != formatted)
                failure ("a formatted line does not come back the same", formatted);
        }

        // The line in a document: found, fetched, deleted, and a trigger added before it.
        juce::StringArray lines { "#KRVS\n", line, "*" };
        const int number = InitFile::getTriggerNumber (line);

        if (InitFile::findTriggerLine (lines, number) != 1)
            failure ("the line is not found", line);

        auto fetched = initial;

        if (! InitFile::getTrigger (lines, mode, number, fetched) || ! sameRecord (fetched, record))
            failure ("the line is not fetched as parsed", line);

        // The trigger already has a line, so adding it again is refused; another trigger
        // goes in whenever its line can be written.
        auto withAdded = lines;

        if (InitFile::addTrigger (withAdded, mode, record) || withAdded != lines)
            failure ("a second line of a trigger was added", line);

        auto other = record;
        other.triggerNumber = (record.triggerNumber + 1) % 17;
        const bool canFormat = InitFile::formatTriggerLine (mode, other).isNotEmpty();

        if (InitFile::addTrigger (withAdded, mode, other) != canFormat || withAdded.size() != (canFormat ? 4 : 3))
            failure ("another trigger was not added as it should be", line);

        if (! InitFile::deleteTrigger (lines, number) || lines.size() != 2)
            failure ("the line is not deleted", line);
    }

    // Lines of any kind: never more than one number, never a crash.
    InitFile::getTriggerNumber (line);
    return 0;
}
