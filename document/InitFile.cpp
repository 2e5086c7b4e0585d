#include "InitFile.h"
#include "TriggerInfo.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace InitFile
{

//==============================================================================
const char* const commentMarker          = "comments below this line -->";
const char* const korvaneStereoFirstLine = "#KRVS\n";
const char* const korvaneMonoFirstLine   = "#KRVM\n";

namespace
{
    const char* const lineEnd = "\r\n";

    constexpr int allProducts  = productBit (pendaluxMode) | productBit (korvaneStereoMode) | productBit (korvaneMonoMode);
    constexpr int korvaneOnly  = productBit (korvaneStereoMode) | productBit (korvaneMonoMode);
    constexpr int pendaluxOnly = productBit (pendaluxMode);

    // The "#MIDI", "#MREL", "#MCHN" and "#BEND" lines of a Pendalux document only stay
    // while its serial port is set to MIDI; "#MCHN" 0 stands for "Omni" (all channels).
    constexpr std::array<KeywordInfo, numKeywords> keywordTable
    { {
        { "#KRVS", productBit (korvaneStereoMode), false, 0,     false },
        { "#KRVM", productBit (korvaneMonoMode),   false, 0,     false },
        { "#TRIG", allProducts,                    false, 0,     false },
        { "#BAUD", allProducts,                    true,  57600, false },
        { "#QWIC", korvaneOnly,                    true,  19,    false },
        { "#MIDI", allProducts,                    true,  0,     false },
        { "#MREL", allProducts,                    true,  0,     false },
        { "#MCHN", allProducts,                    true,  0,     false },
        { "#BEND", allProducts,                    true,  2,     false },
        { "#VOL1", korvaneOnly,                    true,  0,     false },
        { "#VOL2", korvaneOnly,                    true,  0,     false },
        { "#VOL3", korvaneOnly,                    true,  0,     false },
        { "#VOL4", korvaneOnly,                    true,  0,     false },
        { "#VOL5", productBit (korvaneMonoMode),   true,  0,     false },
        { "#VOL6", productBit (korvaneMonoMode),   true,  0,     false },
        { "#VOL7", productBit (korvaneMonoMode),   true,  0,     false },
        { "#VOL8", productBit (korvaneMonoMode),   true,  0,     false },
        { "#VOLM", pendaluxOnly,                   true,  0,     false },
        { "#IMIX", korvaneOnly,                    true,  0,     false },
        { "#SPKR", pendaluxOnly,                   true,  0,     true  }
    } };

    /** The length in bytes of the well-formed UTF-8 character at the text, or 0 when
        the bytes there are not one (a stray or overlong byte, a cut sequence, a
        surrogate or a value past U+10FFFF). Never reads past a terminating zero.
    */
    int getWellFormedLength (const char* text) noexcept
    {
        auto* p = reinterpret_cast<const unsigned char*> (text);

        auto inRange = [] (unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
        auto isContinuation = [] (unsigned char c) { return (c & 0xc0) == 0x80; };

        const auto lead = p[0];

        if (lead < 0x80)
            return 1;

        if (inRange (lead, 0xc2, 0xdf))
            return isContinuation (p[1]) ? 2 : 0;

        if (inRange (lead, 0xe0, 0xef))
        {
            const unsigned char low  = lead == 0xe0 ? 0xa0 : 0x80;
            const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
            return inRange (p[1], low, high) && isContinuation (p[2]) ? 3 : 0;
        }

        if (inRange (lead, 0xf0, 0xf4))
        {
            const unsigned char low  = lead == 0xf0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
            return inRange (p[1], low, high) && isContinuation (p[2]) && isContinuation (p[3]) ? 4 : 0;
        }

        return 0;
    }

    /** Moves past up to numCharacters characters, never past the terminating zero.
        Each byte that is not part of a well-formed character counts as one character.
    */
    const char* skipCharacters (const char* text, int numCharacters) noexcept
    {
        for (; numCharacters > 0 && *text != 0; --numCharacters)
            text += juce::jmax (1, getWellFormedLength (text));

        return text;
    }

    bool isCSpace (unsigned char c) noexcept
    {
        return c == ' ' || (c >= '\t' && c <= '\r');   // \t \n \v \f \r
    }
}

//==============================================================================
bool isKnownMode (int mode) noexcept
{
    return mode == pendaluxMode || mode == korvaneStereoMode || mode == korvaneMonoMode;
}

juce::StringArray createDefaultDocument (int mode)
{
    juce::StringArray document;

    if (! isKnownMode (mode))
        return document;

    if (mode == korvaneStereoMode)
        document.add (korvaneStereoFirstLine);
    else if (mode == korvaneMonoMode)
        document.add (korvaneMonoFirstLine);

    const char* productName = mode == pendaluxMode      ? "Pendalux"
                            : mode == korvaneStereoMode ? "Korvane Stereo"
                                                        : "Korvane Mono";

    const juce::String banner[] =
    {
        juce::String::repeatedString ("*", 66),
        "This file was generated by the Quorvalis Configurator v2.20",
        "for use with the " + juce::String (productName) + " firmware. It is only required if",
        "you wish to over-ride default settings. You may add your own"
    };

    for (auto& text : banner)
    {
        document.add (text);
        document.add (lineEnd);
    }

    document.add (commentMarker);
    return document;
}

//==============================================================================
bool KeywordInfo::isUsedBy (int mode) const noexcept
{
    return isKnownMode (mode) && (products & productBit (mode)) != 0;
}

const std::array<KeywordInfo, numKeywords>& getKeywordTable() noexcept
{
    return keywordTable;
}

const KeywordInfo* findKeyword (const juce::String& keyword) noexcept
{
    for (auto& info : keywordTable)
        if (keyword == info.keyword)
            return &info;

    return nullptr;
}

//==============================================================================
bool lineBelongsTo (const juce::String& element, const juce::String& keyword) noexcept
{
    // Keywords are plain ASCII, so comparing bytes compares characters.
    jassert (keyword.length() == keywordLength);
    return std::strncmp (element.toRawUTF8(), keyword.toRawUTF8(), keyword.getNumBytesAsUTF8()) == 0;
}

void removeKeywordLines (juce::StringArray& lines, const juce::String& keyword)
{
    lines.strings.removeIf ([&keyword] (const juce::String& element) { return lineBelongsTo (element, keyword); });
}

int getInsertionIndex (int mode, const juce::String& keyword) noexcept
{
    if (auto* info = findKeyword (keyword))
        if (info->alwaysFirst)
            return 0;

    // Only a Pendalux document has no first line to keep in front. A mode outside the
    // products keeps whatever document there was, so a Korvane first line stays first.
    return mode == pendaluxMode ? 0 : 1;
}

juce::String makeKeywordLine (const juce::String& keyword, int value)
{
    return keyword + " " + juce::String (value) + lineEnd;
}

void writeKeywordLine (juce::StringArray& lines, int mode,
                       const juce::String& keyword, std::optional<int> value,
                       const juce::StringArray& alsoRemove)
{
    removeKeywordLines (lines, keyword);

    for (auto& other : alsoRemove)
        removeKeywordLines (lines, other);

    if (! value.has_value())
        return;

    if (auto* info = findKeyword (keyword))
        if (info->hasDefault && *value == info->defaultValue)
            return;

    // StringArray::insert appends when the index is past the end.
    lines.insert (getInsertionIndex (mode, keyword), makeKeywordLine (keyword, *value));
}

//==============================================================================
int readAtoi (const char* utf8Text) noexcept
{
    if (utf8Text == nullptr)
        return 0;

    auto* p = reinterpret_cast<const unsigned char*> (utf8Text);

    while (isCSpace (*p))
        ++p;

    const bool negative = (*p == '-');

    if (*p == '-' || *p == '+')
        ++p;

    // Like strtol: the magnitude stops at the limit of a 64-bit long in the sign's direction.
    const uint64_t limit = negative ? (uint64_t) 1 << 63
                                    : ((uint64_t) 1 << 63) - 1;
    uint64_t magnitude = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        auto digit = (uint64_t) (*p - '0');

        if (magnitude > (limit - digit) / 10)
            magnitude = limit;
        else
            magnitude = magnitude * 10 + digit;
    }

    // The long's two's-complement bits, then its low 32 bits as an int, as (int) strtol gives.
    const uint64_t longBits = negative ? (uint64_t) 0 - magnitude : magnitude;
    const auto low = (uint32_t) longBits;

    if (low <= (uint32_t) std::numeric_limits<int>::max())
        return (int) low;

    return (int) (low - 0x80000000u) + std::numeric_limits<int>::min();
}

int readAtoi (const juce::String& text) noexcept
{
    return readAtoi (text.toRawUTF8());
}

int getLineValue (const juce::StringArray& lines, int index) noexcept
{
    // operator[] gives an empty text for an index outside the list
    return readAtoi (skipCharacters (lines[index].toRawUTF8(), keywordLength));
}

juce::String makeViewText (const juce::StringArray& lines)
{
    // The text editor must only be given well-formed UTF-8 (it reads past the end of a
    // cut sequence), so each byte that is not part of a character becomes U+FFFD.
    const char replacement[] = "\xef\xbf\xbd";
    std::string text;

    for (auto& element : lines)
    {
        auto* p = element.toRawUTF8();
        auto* runStart = p;

        for (int numCharacters = 0; numCharacters < maxCharactersShownPerElement && *p != 0; ++numCharacters)
        {
            if (auto length = getWellFormedLength (p))
            {
                p += length;
                continue;
            }

            text.append (runStart, (size_t) (p - runStart));
            text.append (replacement, 3);
            runStart = ++p;
        }

        text.append (runStart, (size_t) (p - runStart));
    }

    return juce::String (juce::CharPointer_UTF8 (text.data()),
                         juce::CharPointer_UTF8 (text.data() + text.size()));
}

} // namespace InitFile
