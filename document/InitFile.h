#pragma once

#include <juce_core/juce_core.h>

#include "TriggerInfo.h"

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

    /** The text view shows at most this many characters of each element, and the
        line end of a longer one.
    */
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
        maxCharactersShownPerElement characters (code points); a cut element's closing
        line end (CR LF, LF or CR) is still shown after them, so that the next element
        starts a new line. Well-formed UTF-8 is copied byte for byte; each byte that is
        not part of a well-formed character is shown as one U+FFFD replacement character.
    */
    juce::String makeViewText (const juce::StringArray& lines);

    /** The bytes up to their first zero byte (or all of them), with each byte that is
        not part of a well-formed UTF-8 character replaced by U+FFFD.
    */
    juce::MemoryBlock makeWellFormedUtf8 (const void* data, size_t numBytes);

    //==============================================================================
    /** The trigger line of a record in the layout of the mode (Pendalux for mode 0,
        Korvane for any other): "#TRIG ", the two-digit trigger number and the fields,
        each followed by ", ", then the track range ("low, high" for the ranged
        functions, a lone "," for the others) and CR LF. Gives an empty text when a
        ranged function's tracks are not both within 1 to 4096 with high >= low.
    */
    juce::String formatTriggerLine (int mode, const TriggerInfo& info);

    /** Fills the record from a trigger line in the layout of the mode. The text after
        "#TRIG" is split into tokens at blanks, tabs, CR and LF; with n tokens, the
        field at position k takes readAtoi of token k when k < n, 0 when k == n, and
        is left as it was when k > n. Returns false, with the record untouched, when
        the text does not begin with "#TRIG " or the number is outside 0 to 16.
    */
    bool parseTriggerLine (int mode, const juce::String& text, TriggerInfo& info);

    /** The trigger number of a line that begins with "#TRIG " (read with readAtoi up
        to the first comma), -1 for any other text.
    */
    int getTriggerNumber (const juce::String& text);

    /** The index of the first trigger line with that number, -1 when there is none.
        Only trigger lines are looked at, so -1 never finds a line of another kind.
    */
    int findTriggerLine (const juce::StringArray& lines, int triggerNumber);

    /** The trigger lines that delete and get act on lie within the first 128 elements. */
    constexpr int triggerLineWindow = 128;

    /** Inserts the record's line before the first trigger line with a higher number or
        the first element holding a "*", whichever comes first, or appends it. Returns
        false, with the list unchanged, when the formatted line is empty or a line of
        the same trigger stands before that place.
    */
    bool addTrigger (juce::StringArray& lines, int mode, const TriggerInfo& info);

    /** Removes the first line of the trigger when it lies within the window; returns
        whether a line was removed.
    */
    bool deleteTrigger (juce::StringArray& lines, int triggerNumber);

    /** Parses the first line of the trigger into the record when it lies within the
        window and returns true; otherwise false with the record untouched.
    */
    bool getTrigger (const juce::StringArray& lines, int mode, int triggerNumber, TriggerInfo& info);

    //==============================================================================
    /** Splits the bytes of an init file into document elements. LF, CR and CR LF
        each end a line, and so does a zero byte; a line's bytes are kept as they
        are (no byte-order mark is removed, invalid UTF-8 stays) and CR LF is added.
        Empty lines are kept as CR LF elements, except a single empty line right at
        the end of the data, which is the extra CR LF that Save writes.
    */
    juce::StringArray readLines (const void* data, size_t numBytes);

    /** The number of elements that readLines() makes of the same bytes, counted
        without making them.
    */
    size_t countLines (const void* data, size_t numBytes) noexcept;

    /** True when the bytes begin with a UTF-16 byte-order mark: FF FE (little-endian)
        or FE FF (big-endian).
    */
    bool startsWithUtf16ByteOrderMark (const void* data, size_t numBytes) noexcept;

    /** The UTF-8 bytes of a text in UTF-16 that begins with its byte-order mark, read
        in the byte order that the mark gives; the mark itself is left out. A surrogate
        without its partner and a last byte without its partner each become U+FFFD;
        U+0000 becomes a zero byte, which ends a line for readLines() as in any file.
        Bytes without the mark give an empty block.
    */
    juce::MemoryBlock decodeUtf16 (const void* data, size_t numBytes);

    /** The text a juce::TextEditor in multi-line mode gives back after it was given
        makeViewText (lines): each CR LF there is held as one LF.
    */
    juce::String makeEditorText (const juce::StringArray& lines);

    /** The bytes that Save writes (before the final CR LF) for a document whose view
        was last given makeViewText (shownLines) and now holds viewText.

        The common beginning and end of makeEditorText (shownLines) and viewText are
        written as the document holds them: every element whole (also the part past
        the first 1024 characters that the view does not show), with its own line
        ends and bytes. The text typed in between is written with each LF as CR LF.
        A hidden part of an element whose visible end lay inside the changed text is
        written right after the typed text, so nothing the user could not see is lost.
        When the view holds exactly what it was given, the result is the elements'
        plain concatenation.
    */
    juce::MemoryBlock makeTextToSave (const juce::StringArray& shownLines, const juce::String& viewText);
}
