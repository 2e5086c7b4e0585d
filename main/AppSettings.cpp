#include "AppSettings.h"

#include "document/InitFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace AppSettings
{
    const char* const fileName = "pkvrcfg.ini";

    namespace
    {
        const char* const rootTag = "InitSettings";
        const char* const modeTag = "InitMode";
        const char* const modeAttribute = "mode";

        //==============================================================================
        /** Gives the XML parser the bytes of the file and nothing else: a document
            that names an external file (an external DTD or entity) gets no stream,
            so parsing never reads anything beyond the settings file itself.
        */
        class BytesSource  : public juce::InputSource
        {
        public:
            explicit BytesSource (const juce::MemoryBlock& bytesToUse)  : bytes (bytesToUse) {}

            juce::InputStream* createInputStream() override
            {
                return new juce::MemoryInputStream (bytes, false);
            }

            juce::InputStream* createInputStreamFor (const juce::String&) override
            {
                return nullptr;
            }

            juce::int64 hashCode() const override
            {
                return static_cast<juce::int64> (bytes.getSize());
            }

        private:
            const juce::MemoryBlock& bytes;
        };

        //==============================================================================
        bool startsWith (const char* text, size_t size, const char* prefix) noexcept
        {
            const auto prefixLength = std::strlen (prefix);
            return size >= prefixLength && std::memcmp (text, prefix, prefixLength) == 0;
        }

        /** True when the text starts with "&amp;", "&quot;", "&apos;", "&lt;" or
            "&gt;" (in any case, as the parser reads them), "&#" with 1 to 12
            decimal digits and ';', or "&#x" with 1 to 8 hex digits and ';'.
        */
        bool isWellFormedReference (const char* text, size_t size) noexcept
        {
            for (auto* name : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
            {
                const auto length = std::strlen (name);

                if (size >= length && std::equal (name, name + length, text, [] (char a, char b)
                                                  {
                                                      return a == b || (b >= 'A' && b <= 'Z' && a == b - 'A' + 'a');
                                                  }))
                    return true;
            }

            if (size < 2 || text[1] != '#')
                return false;

            const bool hex = size > 2 && (text[2] == 'x' || text[2] == 'X');
            const size_t maxDigits = hex ? 8 : 12;
            size_t i = hex ? 3 : 2;
            size_t numDigits = 0;

            while (i < size && numDigits <= maxDigits
                    && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) text[i]) >= 0
                            : (text[i] >= '0' && text[i] <= '9')))
            {
                ++i;
                ++numDigits;
            }

            return numDigits > 0 && numDigits <= maxDigits && i < size && text[i] == ';';
        }

        /** True when the text is plain enough for the XML parser.

            The parser nests one level per element and creates an element only at a
            '<' that is followed by something other than '/', '!' or '?'; limiting
            the number of such characters limits its depth of recursion.

            A processing instruction ("<?...?>") is accepted only as the XML
            declaration at the very start: inside an element, one followed by
            text sends the parser round the same spot for ever.

            A document type declaration is refused outright: the parser's handling
            of declared entities can take quadratic time and expand entities into
            each other, and this file never needs one. So is every '&' that does
            not start one of the five predefined entities or a character
            reference closed by ';': the parser expands an unknown entity into its
            own name and reads that as markup, and it steps past the end of the
            text after a character reference that the text ends in.
        */
        bool isSafeToParse (const juce::MemoryBlock& text) noexcept
        {
            const auto* chars = static_cast<const char*> (text.getData());
            const auto size = text.getSize();

            // Where the parser looks for the XML declaration: after a UTF-8
            // byte-order mark and white space.
            size_t start = startsWith (chars, size, "\xef\xbb\xbf") ? 3 : 0;

            while (start < size && juce::CharacterFunctions::isWhitespace (chars[start]))
                ++start;

            int elementStarts = 0;

            for (size_t i = 0; i < size; ++i)
            {
                if (chars[i] == '&')
                {
                    if (! isWellFormedReference (chars + i, size - i))
                        return false;

                    continue;
                }

                if (chars[i] != '<')
                    continue;

                const auto next = i + 1 < size ? chars[i + 1] : '\0';

                if (next == '?' && i != start)
                    return false;

                if (startsWith (chars + i, size - i, "<!DOCTYPE"))
                    return false;

                if (next != '/' && next != '!' && next != '?' && ++elementStarts > maxElementStarts)
                    return false;
            }

            return true;
        }

        bool hasUtf16ByteOrderMark (const void* data, size_t numBytes) noexcept
        {
            return numBytes >= 2
                    && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                         || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data));
        }

        std::optional<int> findSavedMode (const juce::XmlElement& root)
        {
            for (auto* child : root.getChildIterator())
            {
                if (child->getTagName().equalsIgnoreCase (modeTag))
                {
                    const auto value = InitFile::readAtoi (child->getStringAttribute (modeAttribute));

                    if (value >= 0 && value <= 2)
                        return value;

                    return {};
                }
            }

            return {};
        }

        bool isRegularFile (const juce::File& file)
        {
            // Anything else (a directory, a pipe, a device) could block the read or
            // never end; it counts as a missing file.
            std::error_code error;
            const auto path = std::filesystem::u8path (file.getFullPathName().toRawUTF8());
            return std::filesystem::is_regular_file (path, error);
        }
    }

    //==============================================================================
    juce::File getSettingsFile()
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (fileName);
    }

    std::optional<int> parseSavedMode (const void* data, size_t numBytes)
    {
        if (data == nullptr || numBytes == 0 || numBytes > static_cast<size_t> (maxFileSize))
            return {};

        // The parser reads UTF-16 files (those with a byte-order mark) as text and
        // everything else as UTF-8 bytes, a UTF-8 byte-order mark skipped. It is
        // given well-formed UTF-8 in either case, and the checks look at that.
        juce::MemoryBlock text;

        if (hasUtf16ByteOrderMark (data, numBytes))
        {
            const auto decoded = juce::String::createStringFromData (data, static_cast<int> (numBytes));
            text = InitFile::makeWellFormedUtf8 (decoded.toRawUTF8(), decoded.getNumBytesAsUTF8());
        }
        else
        {
            text = InitFile::makeWellFormedUtf8 (data, numBytes);
        }

        if (! isSafeToParse (text))
            return {};

        juce::XmlDocument document { juce::String() };
        document.setInputSource (new BytesSource (text));

        if (auto root = document.getDocumentElement())
            return findSavedMode (*root);

        return {};
    }

    std::optional<int> readSavedMode (const juce::File& file)
    {
        if (! isRegularFile (file))
            return {};

        juce::FileInputStream in (file);

        if (! in.openedOk())
            return {};

        // Read one byte past the limit, whatever size the file claims, so that an
        // oversized file is recognised without reading all of it.
        juce::MemoryBlock bytes;
        in.readIntoMemoryBlock (bytes, maxFileSize + 1);

        if (in.getStatus().failed())
            return {};

        return parseSavedMode (bytes.getData(), bytes.getSize());
    }

    //==============================================================================
    std::unique_ptr<juce::XmlElement> createSettingsElement (int mode)
    {
        auto settings = std::make_unique<juce::XmlElement> (rootTag);
        auto* modeElement = settings->createNewChildElement (modeTag);
        modeElement->setAttribute (modeAttribute, juce::String (mode));
        return settings;
    }

    juce::XmlElement::TextFormat getTextFormat()
    {
        juce::XmlElement::TextFormat format;
        format.dtd = {};
        format.customHeader = {};
        format.customEncoding = "UTF-8";
        format.addDefaultHeader = true;
        format.lineWrapLength = 60;
        format.newLineChars = "\r\n";
        return format;
    }

    bool writeMode (const juce::File& file, int mode)
    {
        // The replacement would fail anyway, but only after several retries.
        if (file.isDirectory())
            return false;

        return createSettingsElement (mode)->writeTo (file, getTextFormat());
    }
}
