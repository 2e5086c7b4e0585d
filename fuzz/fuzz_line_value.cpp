/*
    Reading a keyword line's value on arbitrary elements.

    The input is split at zero bytes into document elements, as they might hold
    any bytes of an opened file. Every element is read, and indexes outside the
    list give 0. For elements of plain ASCII the value is what the C library's
    strtol gives for the text after the first five characters, cut to an int.
*/

#include "document/InitFile.h"



#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::StringArray lines;
    std::vector<std::string> raw;

    auto* p = reinterpret_cast<const char*> (data);
    auto* const end = p + size;

    while (p <= end)
    {
        auto* next = static_cast<const char*> (std::memchr (p, 0, (size_t) (end - p)));

        if (next == nullptr)
            next = end;

        raw.emplace_back (p, next);
        auto& element = raw.back();
        lines.add (juce::String (juce::CharPointer_UTF8 (element.c_str()), juce::CharPointer_UTF8 (element.c_str() + element.size())));
        p = next + 1;
    }

    for (int i = 0; i < lines.size(); ++i)
    {
        const int value = InitFile::getLineValue (lines, i);
        const auto& element = raw[(size_t) i];

        const bool ascii = std::all_of (element.begin(), element.end(), [] (char c) { return (unsigned char) c < 0x80; });

        if (ascii)
        {
            const auto* tail = element.c_str() + std::min<size_t> (element.size(), 5);
            const int expected = (int) std::strtol (tail, nullptr, 10);

            if (value != expected)
            {
                std::fprintf (stderr, "value %d, expected %d for \"%s\"\n", value, expected, element.c_str());
                std::abort();
            }
        }
    }

    for (int index : { -1, lines.size(), INT_MAX, INT_MIN })
        if (InitFile::getLineValue (lines, index) != 0)
            std::abort();

    return 0;
}
