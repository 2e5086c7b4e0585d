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

    const char replacementCharacter[] = "\xef\xbf\xbd";   // U+FFFD in UTF-8

    /** For an element whose characters are shown up to hiddenStart: where the part of its
        closing line end (CR LF, LF or CR) that lies in the hidden rest begins. The view
        shows that part too, so that the next element starts a line of its own. Returns
        the element's end when nothing is hidden or the element has no line end.
    */
    const char* getShownLineEnd (const char* hiddenStart) noexcept
    {
        auto* end = hiddenStart + std::strlen (hiddenStart);
        auto* shownStart = end;

        if (shownStart > hiddenStart && shownStart[-1] == '\n')
            --shownStart;

        if (shownStart > hiddenStart && shownStart[-1] == '\r')
            --shownStart;

        return shownStart;
    }

    /** Calls the callback for each character that a text editor given makeViewText (lines)
        holds, in order, with the character's bytes as the editor gives them back and the
        range of document bytes it stands for. Document bytes are counted in the plain
        concatenation of the elements. The bytes of an element past its first 1024
        characters belong to no character, except its closing line end; a CR directly
        followed by an LF in the view becomes one LF, as the editor keeps it.
    */
    template <typename Callback>
    void forEachEditorCharacter (const juce::StringArray& lines, Callback&& callback)
    {
        struct Character
        {
            const char* bytes;
            size_t numBytes;
            size_t documentStart, documentEnd;
        };

        Character pending {};
        bool hasPending = false;

        auto add = [&] (const Character& c)
        {
            if (hasPending && pending.numBytes == 1 && pending.bytes[0] == '\r'
                 && c.numBytes == 1 && c.bytes[0] == '\n')
            {
                callback ("\n", (size_t) 1, pending.documentStart, c.documentEnd);
                hasPending = false;
                return;
            }

            if (hasPending)
                callback (pending.bytes, pending.numBytes, pending.documentStart, pending.documentEnd);

            pending = c;
            hasPending = true;
        };

        size_t elementStart = 0;

        for (auto& element : lines)
        {
            auto* text = element.toRawUTF8();
            auto* p = text;

            for (int numCharacters = 0; numCharacters < maxCharactersShownPerElement && *p != 0; ++numCharacters)
            {
                const auto offset = elementStart + (size_t) (p - text);

                if (auto length = getWellFormedLength (p))
                {
                    add ({ p, (size_t) length, offset, offset + (size_t) length });
                    p += length;
                }
                else
                {
                    add ({ replacementCharacter, 3, offset, offset + 1 });
                    ++p;
                }
            }

            // The hidden rest belongs to no character; its line end is shown.
            for (p = getShownLineEnd (p); *p != 0; ++p)
            {
                const auto offset = elementStart + (size_t) (p - text);
                add ({ p, 1, offset, offset + 1 });
            }

            elementStart += (size_t) (p - text);
        }

        if (hasPending)
            callback (pending.bytes, pending.numBytes, pending.documentStart, pending.documentEnd);
    }

    bool isUtf8Continuation (char c) noexcept
    {
        return (static_cast<unsigned char> (c) & 0xc0) == 0x80;
    }

    //==============================================================================
    const char* const triggerKeyword = "#TRIG ";
    constexpr size_t triggerKeywordLength = 6;

    bool isTriggerLine (const char* text) noexcept
    {
        return std::strncmp (text, triggerKeyword, triggerKeywordLength) == 0;
    }

    /** Moves past the leading characters that are any of "#", "T", "R", "I", "G" and the blank. */
    const char* skipTriggerKeyword (const char* text) noexcept
    {
        while (*text != 0 && std::strchr ("#TRIG ", *text) != nullptr)
            ++text;

        return text;
    }

    int readTriggerNumber (const char* text) noexcept
    {
        // The number ends at the first comma, where readAtoi stops anyway.
        return readAtoi (skipTriggerKeyword (text));
    }

    bool isTriggerTokenSeparator (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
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
    //
    // A cut element still ends its line in the view. Otherwise the shown parts of long
    // lines would run together, and the editor takes a run of more than 65535
    // characters without a blank or line end for one word: it counts that word's
    // characters in 16 bits, so caret and selection go astray, and it lays the word out
    // in time that grows with the square of its length.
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
            text.append (replacementCharacter, 3);
            runStart = ++p;
        }

        text.append (runStart, (size_t) (p - runStart));
        text.append (getShownLineEnd (p));
    }

    return juce::String (juce::CharPointer_UTF8 (text.data()),
                         juce::CharPointer_UTF8 (text.data() + text.size()));
}

juce::MemoryBlock makeWellFormedUtf8 (const void* data, size_t numBytes)
{
    // A terminated copy, so that a sequence cut off at the end is never read past it.
    juce::MemoryBlock terminated (data, numBytes);
    terminated.append ("", 1);

    juce::MemoryOutputStream out (numBytes + 16);

    for (auto* p = static_cast<const char*> (terminated.getData()); *p != 0;)
    {
        if (auto length = getWellFormedLength (p))
        {
            out.write (p, (size_t) length);
            p += length;
        }
        else
        {
            out.write (replacementCharacter, 3);
            ++p;
        }
    }

    return out.getMemoryBlock();
}

//==============================================================================
juce::String formatTriggerLine (int mode, const TriggerInfo& info)
{
    juce::String line (triggerKeyword);

    if (info.triggerNumber < 10)
        line << "0";

    line << info.triggerNumber << ", ";

    const int flags = info.flags;

    if (mode == pendaluxMode)
    {
        const int options = ((flags & retriggerFlag) != 0 ? 1 : 0)
                          + ((flags & loopFlag) != 0      ? 2 : 0)
                          + ((flags & lockVoiceFlag) != 0 ? 4 : 0);

        line << ((flags & activeInterfaceFlag) != 0 ? "2, " : "1, ")
             << ((flags & invertFlag) != 0 ? "1, " : "0, ")
             << (flags & triggerTypeMask) + 1 << ", "
             << options << ", "
             << ((flags & polyFlag) != 0 ? "1, " : "0, ")
             << info.function << ", "
             << info.volume << ", ";
    }
    else
    {
        line << flags << ", "
             << info.volume << ", "
             << info.output << ", "
             << info.function << ", ";
    }

    if (isRangedFunction (info.function))
    {
        if (! isValidTrackRange (info.lowTrack, info.highTrack))
            return {};

        line << info.lowTrack << ", " << info.highTrack;
    }
    else
    {
        line << ",";
    }

    return line + lineEnd;
}

bool parseTriggerLine (int mode, const juce::String& text, TriggerInfo& info)
{
    auto* p = text.toRawUTF8();

    if (! isTriggerLine (p))
        return false;

    p = skipTriggerKeyword (p);

    // The fields go up to position 9; one more token tells "k == n" from "k < n".
    constexpr int maxTokens = 11;
    const char* tokens[maxTokens] {};
    int numTokens = 0;

    while (numTokens < maxTokens)
    {
        while (isTriggerTokenSeparator (*p))
            ++p;

        if (*p == 0)
            break;

        tokens[numTokens++] = p;

        while (*p != 0 && ! isTriggerTokenSeparator (*p))
            ++p;
    }

    if (numTokens == 0)
        return false;

    const int triggerNumber = readAtoi (tokens[0]);

    if (triggerNumber < 0 || triggerNumber > 16)
        return false;

    auto record = info;
    record.triggerNumber = triggerNumber;

    // Position k reads token k while there is one, the first position without a
    // token reads 0, and later positions keep what the record held.
    auto readField = [&] (int position, auto&& apply)
    {
        if (position < numTokens)
            apply (readAtoi (tokens[position]));
        else if (position == numTokens)
            apply (0);
    };

    if (mode == pendaluxMode)
    {
        readField (1, [&] (int v) { record.flags = (uint8_t) (v == 1 ? 0 : activeInterfaceFlag); });
        readField (2, [&] (int v) { if (v == 1) record.flags |= invertFlag; });
        readField (3, [&] (int v) { record.flags |= (uint8_t) (((unsigned int) v - 1u) & triggerTypeMask); });
        readField (4, [&] (int v)
        {
            if ((v & 1) != 0)  record.flags |= retriggerFlag;
            if ((v & 2) != 0)  record.flags |= loopFlag;
            if ((v & 4) != 0)  record.flags |= lockVoiceFlag;
        });
        readField (5, [&] (int v) { if (v == 1) record.flags |= polyFlag; });
        readField (6, [&] (int v) { record.function = v; });
        readField (7, [&] (int v) { record.volume = v; });
        readField (8, [&] (int v) { record.lowTrack = v; });
        readField (9, [&] (int v) { record.highTrack = v; });

        // The Pendalux has one output.
        record.output = 0;
    }
    else
    {
        readField (1, [&] (int v) { record.flags = (uint8_t) (v & 0xff); });
        readField (2, [&] (int v) { record.volume = v; });
        readField (3, [&] (int v) { record.output = v; });
        readField (4, [&] (int v) { record.function = v; });
        readField (5, [&] (int v) { record.lowTrack = v; });
        readField (6, [&] (int v) { record.highTrack = v; });
    }

    info = record;
    return true;
}

int getTriggerNumber (const juce::String& text)
{
    auto* p = text.toRawUTF8();
    return isTriggerLine (p) ? readTriggerNumber (p) : -1;
}

int findTriggerLine (const juce::StringArray& lines, int triggerNumber)
{
    for (int i = 0; i < lines.size(); ++i)
    {
        auto* p = lines.getReference (i).toRawUTF8();

        if (isTriggerLine (p) && readTriggerNumber (p) == triggerNumber)
            return i;
    }

    return -1;
}

bool addTrigger (juce::StringArray& lines, int mode, const TriggerInfo& info)
{
    const auto line = formatTriggerLine (mode, info);

    if (line.isEmpty())
        return false;

    int insertIndex = lines.size();

    for (int i = 0; i < lines.size(); ++i)
    {
        auto* p = lines.getReference (i).toRawUTF8();

        if (isTriggerLine (p))
        {
            const int number = readTriggerNumber (p);

            if (number == info.triggerNumber)
                return false;

            if (number > info.triggerNumber)
            {
                insertIndex = i;
                break;
            }
        }

        // The banner's asterisk line: trigger lines stay above it.
        if (std::strchr (p, '*') != nullptr)
        {
            insertIndex = i;
            break;
        }
    }

    lines.insert (insertIndex, line);
    return true;
}

bool deleteTrigger (juce::StringArray& lines, int triggerNumber)
{
    const int index = findTriggerLine (lines, triggerNumber);

    if (index < 0 || index >= triggerLineWindow)
        return false;

    lines.remove (index);
    return true;
}

bool getTrigger (const juce::StringArray& lines, int mode, int triggerNumber, TriggerInfo& info)
{
    const int index = findTriggerLine (lines, triggerNumber);

    if (index < 0 || index >= triggerLineWindow)
        return false;

    return parseTriggerLine (mode, lines.getReference (index), info);
}

//==============================================================================
namespace
{
    /** Calls the callback with the start and end of each line of the bytes. LF, CR,
        CR LF and a zero byte each end a line; a last line without a line end counts,
        and the empty line after a final line end (the one that Save adds) does not.
    */
    template <typename Callback>
    void forEachLine (const void* data, size_t numBytes, Callback&& callback)
    {
        if (data == nullptr)
            return;

        auto* p = static_cast<const char*> (data);
        auto* const end = p + numBytes;
        auto* lineStart = p;

        for (; p < end; ++p)
        {
            const char c = *p;

            if (c != '\n' && c != '\r' && c != 0)
                continue;

            auto* const lineFinish = p;

            if (c == '\r' && p + 1 < end && p[1] == '\n')
                ++p;

            // An empty line whose line end closes the data is the extra one at the end of a saved file.
            if (lineFinish != lineStart || p + 1 < end)
                callback (lineStart, lineFinish);

            lineStart = p + 1;
        }

        if (lineStart < end)
            callback (lineStart, end);
    }
}

juce::StringArray readLines (const void* data, size_t numBytes)
{
    juce::StringArray result;
    std::string element;

    forEachLine (data, numBytes, [&] (const char* start, const char* finish)
    {
        element.assign (start, finish);
        element += lineEnd;
        result.add (juce::String (juce::CharPointer_UTF8 (element.data()),
                                  juce::CharPointer_UTF8 (element.data() + element.size())));
    });

    return result;
}

size_t countLines (const void* data, size_t numBytes) noexcept
{
    size_t count = 0;
    forEachLine (data, numBytes, [&count] (const char*, const char*) { ++count; });
    return count;
}

bool startsWithUtf16ByteOrderMark (const void* data, size_t numBytes) noexcept
{
    if (data == nullptr || numBytes < 2)
        return false;

    auto* p = static_cast<const unsigned char*> (data);
    return (p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff);
}

juce::MemoryBlock decodeUtf16 (const void* data, size_t numBytes)
{
    if (! startsWithUtf16ByteOrderMark (data, numBytes))
        return {};

    auto* p = static_cast<const unsigned char*> (data);
    const bool bigEndian = p[0] == 0xfe;
    const auto numUnits = (numBytes - 2) / 2;

    auto unitAt = [p, bigEndian] (size_t index) -> uint32_t
    {
        auto* unit = p + 2 + 2 * index;
        return bigEndian ? (uint32_t) ((unit[0] << 8) | unit[1])
                         : (uint32_t) ((unit[1] << 8) | unit[0]);
    };

    auto isHighSurrogate = [] (uint32_t u) { return u >= 0xd800 && u <= 0xdbff; };
    auto isLowSurrogate  = [] (uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; };

    std::string text;
    text.reserve (numUnits * 3 + 3);

    auto append = [&text] (uint32_t c)
    {
        char bytes[4];
        juce::CharPointer_UTF8 end (bytes);
        end.write ((juce::juce_wchar) c);
        text.append (bytes, (size_t) (end.getAddress() - bytes));
    };

    constexpr uint32_t replacement = 0xfffd;

    for (size_t i = 0; i < numUnits; ++i)
    {
        const auto unit = unitAt (i);

        if (isHighSurrogate (unit) && i + 1 < numUnits && isLowSurrogate (unitAt (i + 1)))
        {
            append (0x10000 + ((unit - 0xd800) << 10) + (unitAt (i + 1) - 0xdc00));
            ++i;
        }
        else
        {
            append (isHighSurrogate (unit) || isLowSurrogate (unit) ? replacement : unit);
        }
    }

    if ((numBytes - 2) % 2 != 0)
        append (replacement);

    return { text.data(), text.size() };
}

namespace
{
    std::string makeEditorBytes (const juce::StringArray& lines)
    {
        std::string text;

        forEachEditorCharacter (lines, [&text] (const char* bytes, size_t numBytes, size_t, size_t)
        {
            text.append (bytes, numBytes);
        });

        return text;
    }
}

juce::String makeEditorText (const juce::StringArray& lines)
{
    const auto text = makeEditorBytes (lines);
    return juce::String (juce::CharPointer_UTF8 (text.data()),
                         juce::CharPointer_UTF8 (text.data() + text.size()));
}

juce::MemoryBlock makeTextToSave (const juce::StringArray& shownLines, const juce::String& viewText)
{
    std::string document;

    for (auto& element : shownLines)
        document.append (element.toRawUTF8());

    const auto shown = makeEditorBytes (shownLines);

    const std::string current (viewText.toRawUTF8());

    if (current == shown)
        return { document.data(), document.size() };

    // The common beginning and end of what the view was given and what it holds now,
    // each ending on a character boundary (both texts are well-formed UTF-8).
    const auto shorter = std::min (shown.size(), current.size());

    size_t prefix = 0;

    while (prefix < shorter && shown[prefix] == current[prefix])
        ++prefix;

    while (prefix > 0 && prefix < shown.size() && isUtf8Continuation (shown[prefix]))
        --prefix;

    size_t suffix = 0;

    while (suffix < shorter - prefix && shown[shown.size() - 1 - suffix] == current[current.size() - 1 - suffix])
        ++suffix;

    while (suffix > 0 && isUtf8Continuation (shown[shown.size() - suffix]))
        --suffix;

    const auto changedStart = prefix;                      // in the shown text
    const auto changedEnd = shown.size() - suffix;

    // Where the unchanged beginning ends and the unchanged end starts in the document,
    // and the hidden element parts whose place lay inside the changed text.
    size_t documentPrefixEnd = document.size();
    size_t documentSuffixStart = document.size();
    std::string hiddenParts;

    size_t viewPosition = 0;
    size_t previousDocumentEnd = 0;

    auto atBoundary = [&] (size_t position, size_t documentPosition)
    {
        // Document bytes between two characters belong to no character: the hidden part
        // of a long element. They go with the unchanged text on either side, or after
        // the typed text when their place lies inside the changed text.
        if (position == changedStart)
            documentPrefixEnd = documentPosition;

        if (position > changedStart && position <= changedEnd)
            hiddenParts.append (document, previousDocumentEnd, documentPosition - previousDocumentEnd);

        if (position == changedEnd)
            documentSuffixStart = documentPosition;
    };

    forEachEditorCharacter (shownLines, [&] (const char*, size_t numBytes, size_t documentStart, size_t documentEnd)
    {
        atBoundary (viewPosition, documentStart);
        viewPosition += numBytes;
        previousDocumentEnd = documentEnd;
    });

    atBoundary (viewPosition, document.size());

    // The typed text, with the editor's LF line ends written as CR LF (a CR LF that a
    // paste may have brought stays one line end).
    std::string typed;
    typed.reserve (current.size() - suffix - prefix);

    for (auto i = prefix; i < current.size() - suffix; ++i)
    {
        if (current[i] == '\n' && (i == prefix || current[i - 1] != '\r'))
            typed += '\r';

        typed += current[i];
    }

    juce::MemoryOutputStream out;
    out.write (document.data(), documentPrefixEnd);
    out.write (typed.data(), typed.size());
    out.write (hiddenParts.data(), hiddenParts.size());
    out.write (document.data() + documentSuffixStart, document.size() - documentSuffixStart);

    return out.getMemoryBlock();
}

} // namespace InitFile
