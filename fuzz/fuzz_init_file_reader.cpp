/*
    Reading an init file into the document and writing it back.

    The input is a file's bytes. Reading them gives as many elements as counted
    beforehand, each ending in CR LF and holding no other line end, and that together keep every byte of the
    file that is not a line end. Writing them back as Save does and reading the
    result again gives the same elements. The text the view gets is well-formed
    UTF-8, and Save maps an untouched view back onto the elements byte for byte.
    The view's text is then edited at a place the input chooses, and mapping it
    back must still keep every part of a long element that the view hides.

    The same bytes are also read as UTF-16 after a byte-order mark, as Open reads
    a file saved as "Unicode": the result is well-formed UTF-8 (apart from the zero
    bytes that U+0000 gives), the lines read from it are counted right, and encoded
    back it gives the input again when that was well-formed UTF-16.
*/

#include "document/InitFile.h"



#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    [[noreturn]] void failure (const char* what)
    {
        std::fprintf (stderr, "reader invariant broken: %s\n", what);
        std::abort();
    }

    std::string concatenation (const juce::StringArray& lines)
    {
        std::string text;

        for (auto& line : lines)
            text += line.toRawUTF8();

        return text;
    }

    /** The length of the well-formed UTF-8 character at the text, 0 for a byte that starts none. */
    int characterLength (const unsigned char* p)
    {
        auto isContinuation = [] (unsigned char c) { return (c & 0xc0) == 0x80; };

        if (p[0] < 0x80)                    return 1;
        if (p[0] >= 0xc2 && p[0] <= 0xdf)   return isContinuation (p[1]) ? 2 : 0;

        if (p[0] >= 0xe0 && p[0] <= 0xef)
        {
            const bool second = p[0] == 0xe0 ? (p[1] >= 0xa0 && p[1] <= 0xbf)
                              : p[0] == 0xed ? (p[1] >= 0x80 && p[1] <= 0x9f)
                                             : isContinuation (p[1]);
            return second && isContinuation (p[2]) ? 3 : 0;
        }

        if (p[0] >= 0xf0 && p[0] <= 0xf4)
        {
            const bool second = p[0] == 0xf0 ? (p[1] >= 0x90 && p[1] <= 0xbf)
                              : p[0] == 0xf4 ? (p[1] >= 0x80 && p[1] <= 0x8f)
                                             : isContinuation (p[1]);
            return second && isContinuation (p[2]) && isContinuation (p[3]) ? 4 : 0;
        }

        return 0;
    }

    /** The bytes of an element past the characters that the view shows, without the
        line end that closes it (which the view shows too).
    */
    std::string hiddenPart (const char* element)
    {
        auto* p = reinterpret_cast<const unsigned char*> (element);

        for (int c = 0; c < InitFile::maxCharactersShownPerElement && *p != 0; ++c)
            p += std::max (1, characterLength (p));

        std::string rest (reinterpret_cast<const char*> (p));

        if (! rest.empty() && rest.back() == '\n')
            rest.pop_back();

        if (! rest.empty() && rest.back() == '\r')
            rest.pop_back();

        return rest;
    }

    std::string withoutLineEnds (const char* data, size_t size)
    {
        std::string text;

        for (size_t i = 0; i < size; ++i)
            if (data[i] != '\r' && data[i] != '\n' && data[i] != 0)
                text += data[i];

        return text;
    }
}

namespace
{
    /** The UTF-16 units of UTF-8 text (well-formed, zero bytes allowed), in the byte order given, after the mark. */
    std::string encodeUtf16 (const std::string& utf8, bool bigEndian)
    {
        std::string result = bigEndian ? "\xfe\xff" : "\xff\xfe";

        auto addUnit = [&] (uint32_t unit)
        {
            const auto high = (char) (unit >> 8), low = (char) (unit & 0xff);
            result += bigEndian ? high : low;
            result += bigEndian ? low : high;
        };

        for (size_t i = 0; i < utf8.size();)
        {
            auto* p = reinterpret_cast<const unsigned char*> (utf8.data() + i);
            uint32_t c;
            int length;

            if (p[0] < 0x80)                { c = p[0];          length = 1; }
            else if ((p[0] & 0xe0) == 0xc0) { c = p[0] & 0x1f;   length = 2; }
            else if ((p[0] & 0xf0) == 0xe0) { c = p[0] & 0x0f;   length = 3; }
            else                            { c = p[0] & 0x07;   length = 4; }

            for (int k = 1; k < length; ++k)
                c = (c << 6) | (p[k] & 0x3f);

            if (c >= 0x10000)
            {
                addUnit (0xd800 + ((c - 0x10000) >> 10));
                addUnit (0xdc00 + ((c - 0x10000) & 0x3ff));
            }
            else
            {
                addUnit (c);
            }

            i += (size_t) length;
        }

        return result;
    }

    bool isWellFormedUtf16 (const std::string& withMark, bool bigEndian)
    {
        if (withMark.size() % 2 != 0)
            return false;

        auto unitAt = [&] (size_t i)
        {
            auto* u = reinterpret_cast<const unsigned char*> (withMark.data() + i);
            return bigEndian ? (uint32_t) ((u[0] << 8) | u[1]) : (uint32_t) ((u[1] << 8) | u[0]);
        };

        for (size_t i = 2; i < withMark.size(); i += 2)
        {
            const auto unit = unitAt (i);

            if (unit >= 0xdc00 && unit <= 0xdfff)
                return false;

            if (unit >= 0xd800 && unit <= 0xdbff)
            {
                if (i + 2 >= withMark.size())
                    return false;

                const auto next = unitAt (i + 2);

                if (next < 0xdc00 || next > 0xdfff)
                    return false;

                i += 2;
            }
        }

        return true;
    }

    void checkUtf16Reading (const char* bytes, size_t size)
    {
        const bool bigEndian = size > 0 && (bytes[0] & 1) != 0;
        std::string withMark = bigEndian ? "\xfe\xff" : "\xff\xfe";
        withMark.append (bytes, size);

        if (! InitFile::startsWithUtf16ByteOrderMark (withMark.data(), withMark.size()))
            failure ("the UTF-16 mark is not seen");

        const auto decoded = InitFile::decodeUtf16 (withMark.data(), withMark.size());
        const std::string text (static_cast<const char*> (decoded.getData()), decoded.getSize());

        // Well-formed UTF-8 between the zero bytes.
        for (size_t start = 0; start <= text.size();)
        {
            auto zero = text.find ('\0', start);

            if (zero == std::string::npos)
                zero = text.size();

            const auto piece = text.substr (start, zero - start);
            const auto wellFormed = InitFile::makeWellFormedUtf8 (piece.data(), piece.size());

            if (std::string (static_cast<const char*> (wellFormed.getData()), wellFormed.getSize()) != piece)
                failure ("UTF-16 gives broken UTF-8");

            start = zero + 1;
        }

        if (InitFile::countLines (text.data(), text.size()) != (size_t) InitFile::readLines (text.data(), text.size()).size())
            failure ("the line count of decoded UTF-16 differs from the lines read");

        // Encoding back gives the input when it was well-formed, and decoding that again
        // gives the same text in any case.
        const auto encoded = encodeUtf16 (text, bigEndian);

        if (isWellFormedUtf16 (withMark, bigEndian) && encoded != withMark)
            failure ("well-formed UTF-16 does not encode back to itself");

        const auto again = InitFile::decodeUtf16 (encoded.data(), encoded.size());

        if (std::string (static_cast<const char*> (again.getData()), again.getSize()) != text)
            failure ("decoded UTF-16 does not read back the same");
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto* bytes = reinterpret_cast<const char*> (data);
    checkUtf16Reading (bytes, size);

    const auto lines = InitFile::readLines (bytes, size);

    if (InitFile::countLines (bytes, size) != (size_t) lines.size())
        failure ("the line count differs from the lines read");

    for (auto& line : lines)
    {
        const std::string element (line.toRawUTF8());

        if (element.size() < 2 || element.compare (element.size() - 2, 2, "\r\n") != 0)
            failure ("an element does not end in CR LF");

        if (element.find_first_of ("\r\n") != element.size() - 2)
            failure ("an element holds another line end");
    }

    const auto document = concatenation (lines);

    if (withoutLineEnds (document.data(), document.size()) != withoutLineEnds (bytes, size))
        failure ("bytes of the file were lost or changed");

    // Save after Open, then Open again.
    const auto saved = document + "\r\n";

    if (InitFile::readLines (saved.data(), saved.size()) != lines)
        failure ("a saved file does not read back the same");

    // What the view shows and gives back.
    const auto viewText = InitFile::makeViewText (lines);
    const auto editorText = InitFile::makeEditorText (lines);

    if (! juce::CharPointer_UTF8::isValidString (viewText.toRawUTF8(), INT_MAX)
         || ! juce::CharPointer_UTF8::isValidString (editorText.toRawUTF8(), INT_MAX))
        failure ("the view gets broken UTF-8");

    if (viewText.replace ("\r\n", "\n") != editorText)
        failure ("the editor's text is not the view's text with CR LF as LF");

    const auto untouched = InitFile::makeTextToSave (lines, editorText);

    if (std::string (static_cast<const char*> (untouched.getData()), untouched.getSize()) != document)
        failure ("an untouched view is not saved as the document");

    // An edit: the last input bytes choose a range of the editor's text to replace
    // with a short text.
    if (size >= 3)
    {
        const int length = editorText.length();
        const int start = length > 0 ? data[size - 1] * 37 % (length + 1) : 0;
        const int end = juce::jmin (length, start + data[size - 2] % 64);
        const auto typed = juce::String::charToString ((juce::juce_wchar) (0x20 + data[size - 3] % 0x60)) + "\n";

        const auto edited = editorText.substring (0, start) + typed + editorText.substring (end);
        const auto result = InitFile::makeTextToSave (lines, edited);
        const std::string text (static_cast<const char*> (result.getData()), result.getSize());

        // Every hidden part of a long element is still there, in document order.
        size_t searchFrom = 0;

        for (auto& line : lines)
        {
            const auto hidden = hiddenPart (line.toRawUTF8());

            if (hidden.empty())
                continue;

            const auto found = text.find (hidden, searchFrom);

            if (found == std::string::npos)
                failure ("a hidden part of a long element was lost");

            searchFrom = found + hidden.size();
        }
    }

    return 0;
}
