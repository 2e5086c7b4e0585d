#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

//==============================================================================
/**
    The init file as a list of text elements, and the rules that every command
    line of it obeys.

    A document is a juce::StringArray whose plain concatenation is the file's
    text. Keyword lines ("#BAUD 9600\r\n") and trigger lines are one element each;
    the banner keeps each line end in an element of its own. These functions work
    on such a list alone, so OutputComponent and the tests share one set of rules.
*/
namespace InitFile
{
    /** Every keyword is this many characters long: "#" and four letters, or "#VOL" and one digit or "M". */
    constexpr int keywordLength = 5;

    /** The text view shows at most this many characters of each element. */
    constexpr int maxCharactersShownPerElement = 1024;

    //==============================================================================
    /** The last element of every generated document; it has no line end. */
    extern const char* const commentMarker;

    /** The first element of a Korvane Stereo or Korvane Mono document (LF alone, no CR). */
    extern const char* const korvaneStereoFirstLine;
    extern const char* const korvaneMonoFirstLine;

    /** True for the product modes 0, 1 and 2. */
    bool isKnownMode (int mode) noexcept;

    /** Returns the default document of a product: the Korvane first line (Korvane
        modes only), the four banner texts each followed by a CR LF element, and the
        comment marker. A mode outside 0 to 2 gives an empty list.
    */
    juce::StringArray createDefaultDocument (int mode);

    //==============================================================================
    /** One row of the keyword table. */
    struct KeywordInfo
    {
        const char* keyword;      // the five characters that start the line
        int products;             // productBit() of each mode whose documents can hold the line
        bool hasDefault;          // false for lines that carry no single value ("#KRVS", "#KRVM", "#TRIG")
        int defaultValue;         // the board's own default: no line is written for it
        bool alwaysFirst;         // inserted at index 0 in every mode rather than at the insertion place

        bool isUsedBy (int mode) const noexcept;
    };

    constexpr int productBit (int mode) noexcept     { return 1 << mode; }

    constexpr int numKeywords = 20;

    /** Every keyword of the init file, in the order the file format lists them. */
    const std::array<KeywordInfo, numKeywords>& getKeywordTable() noexcept;

    /** Returns the table row of a keyword, or nullptr for text that is not one of them. */
    const KeywordInfo* findKeyword (const juce::String& keyword) noexcept;

    //==============================================================================
    /** True when the element's first five characters are the keyword's (case-sensitive). */
    bool lineBelongsTo (const juce::String& element, const juce::String& keyword) noexcept;

    /** Removes every element that belongs to the keyword, wherever it stands.
        Matching elements next to each other are all removed.
    */
    void removeKeywordLines (juce::StringArray& lines, const juce::String& keyword);

    /** Where a new keyword line goes: index 0 (the very top) in Pendalux mode, index 1
        (after the first line) in the Korvane modes and in any mode outside 0 to 2;
        keywords marked alwaysFirst ("#SPKR") go to 0 in every mode. An index past the
        end of a list means appending.
    */
    int getInsertionIndex (int mode, const juce::String& keyword) noexcept;

    /** Builds "keyword value CR LF", the value in decimal with a minus sign when negative. */
    juce::String makeKeywordLine (const juce::String& keyword, int value);

    /** Writes one keyword's line into the list:
        1. removes the lines of the keyword and then those of each of alsoRemove;
        2. unless value is empty or equals the keyword's default in the table,
           inserts makeKeywordLine (keyword, *value) at getInsertionIndex (mode, keyword).
    */
    void writeKeywordLine (juce::StringArray& lines, int mode,
                           const juce::String& keyword, std::optional<int> value,
                           const juce::StringArray& alsoRemove = {});

    //==============================================================================
    /** Reads a decimal number exactly as the C library's atoi does on glibc: skips
        leading white space (blank, \t, \n, \v, \f, \r), takes an optional sign and
        then digits up to the first other byte. The magnitude saturates at the range
        of a 64-bit long, as strtol does, and the result keeps the low 32 bits of that
        long. No digits give 0. Any byte sequence, valid UTF-8 or not, is safe.
    */
    int readAtoi (const char* utf8Text) noexcept;
    int readAtoi (const juce::String& text) noexcept;

    /** The value of the element at the index, read with readAtoi after its first five
        characters (code points; a byte that is not part of a well-formed UTF-8
        character counts as one). An index outside the list or an element of five
        characters or fewer gives 0.
    */
    int getLineValue (const juce::StringArray& lines, int index) noexcept;

    /** The text the view shows: the elements in order, each cut after its first
        maxCharactersShownPerElement characters (code points). Well-formed UTF-8 is
        copied byte for byte; each byte that is not part of a well-formed character
        is shown as one U+FFFD replacement character.
    */
    juce::String makeViewText (const juce::StringArray& lines);
}
