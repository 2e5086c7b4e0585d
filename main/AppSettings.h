#pragma once

#include <juce_core/juce_core.h>

#include <optional>

//==============================================================================
/**
    The application's own settings file, "pkvrcfg.ini": a small XML document that
    remembers the product mode between runs.

        <?xml version="1.0" encoding="UTF-8"?>
        (empty line)
        <InitSettings>
          <InitMode mode="1"/>
        </InitSettings>

    Every line ends in CR LF. The main panel reads the file once at start-up and
    writes it once at exit; these functions need no window.

    The file comes from outside the program, so the reader accepts any bytes: a
    file that is not a regular file, that cannot be read, that is larger than
    maxFileSize, that has more than maxElementStarts element starts, or that
    carries a document type declaration, a processing instruction other than
    the XML declaration at its start, or an '&' that begins neither one of the
    five predefined entities nor a character reference closed by ';', is
    treated like a malformed file and gives no saved mode. Bytes that are not
    well-formed UTF-8 reach the XML parser as U+FFFD, and the text ends at its
    first NUL byte.
*/
namespace AppSettings
{
    /** The file's name; it lives in the current working directory. */
    extern const char* const fileName;

    /** Files larger than this are not parsed (the file the program writes has
        about a hundred bytes).
    */
    constexpr int maxFileSize = 64 * 1024;

    /** Texts with more '<' characters that could open an element than this are not
        parsed: this bounds the depth to which the XML parser can nest.
    */
    constexpr int maxElementStarts = 256;

    //==============================================================================
    /** "pkvrcfg.ini" in the process's current working directory, looked up afresh
        on every call.
    */
    juce::File getSettingsFile();

    /** Reads the saved product mode from a settings file.

        The root element may have any name; its first child element whose tag is
        "InitMode" (ignoring case) carries the mode in its attribute "mode" (name
        matched exactly), read as atoi reads it: a missing attribute or a text
        without leading digits gives 0.

        @returns 0, 1 or 2; nothing for a missing, unreadable, oversized, empty or
                 malformed file, a root without an "InitMode" child, or a value
                 outside 0 to 2.
    */
    std::optional<int> readSavedMode (const juce::File& file);

    /** The same as readSavedMode(), for the bytes of a file already in memory. */
    std::optional<int> parseSavedMode (const void* data, size_t numBytes);

    //==============================================================================
    /** Builds the document that writeMode() writes: "InitSettings" holding one
        "InitMode" element whose attribute "mode" is the mode in decimal.
    */
    std::unique_ptr<juce::XmlElement> createSettingsElement (int mode);

    /** The text format of the file: the default XML declaration with encoding
        "UTF-8", no DTD, no custom header, CR LF line ends, line-wrap length 60.
    */
    juce::XmlElement::TextFormat getTextFormat();

    /** Writes the mode to the file through a temporary file beside it, which then
        replaces the file; a file that did not exist is created.

        @returns false when the file could not be written or replaced (for
                 instance when a directory of that name stands in its place); the
                 old file, if any, is then left as it was.
    */
    bool writeMode (const juce::File& file, int mode);
}
