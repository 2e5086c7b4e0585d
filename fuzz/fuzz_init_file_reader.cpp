/*
    Reading an init file into the document and writing it back.

    The input is a file's bytes. Reading them gives as many elements as counted
    beforehand, each ending in CR LF and holding no other line end, and that together keep every byte of the
    file that is not a line end. Writing them back as Save does and reading the
    result again gives the same elements. The text the view gets is well-formed
    UTF-8, and Save maps an untouched view back onto the elements byte for byte.
    The view's text is then edited at a place the input chooses, and mapping it
    back must still keep every part of a long element that the view hides.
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

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto* bytes = reinterpret_cast<const char*> (data);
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
