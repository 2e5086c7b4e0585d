/*
 * Checks how init files are split into lines, decoded from UTF-16, opened into an OutputComponent
 * and saved back as bytes. The InitFileReader tests call InitFile's static helpers directly. The
 * OpenSaveTest fixture gives each test a scoped working folder and an OutputComponent whose first
 * child is the text view. Each test writes a file, calls openFile, compares output.lines and the
 * view's text, then calls saveFile and compares the file's bytes. Several tests type into the view
 * and check that getTextToSave merges the typed text with the parts of long elements that the view
 * cuts off. The last test builds a whole MainContentComponent to check that Open and New reset its
 * selectors without writing lines.
 */
#include <gtest/gtest.h>

#include "support/ScopedWorkingDirectory.h"
#include "document/OutputComponent.h"
#include "main/MainContentComponent.h"
#include "pages/MidiSettings.h"
#include "support/FakeBoard.h"

#include <cstring>
#include <string>

namespace
{
    /** Makes a String holding exactly these bytes, even when they are not valid UTF-8. */
    juce::String bytes (const std::string& text)
    {
        // The range runs from data() to data() + size(), so the whole std::string is used,
        // embedded zero bytes included.
        return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
    }

    // An empty block gives an empty string without reading its data pointer; otherwise every byte,
    // zeros included, is copied by size.
    std::string toString (const juce::MemoryBlock& block)
    {
        return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    std::string contentOf (const juce::File& file)
    {
        // The result of loadFileAsData is not checked, so a missing file reads as an empty string.
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return toString (block);
    }

    void write (const juce::File& file, const std::string& content)
    {
        // Deleting first means nothing of a longer earlier file survives: afterwards the file
        // holds exactly these bytes.
        file.deleteFile();
        file.create();
        file.appendData (content.data(), content.size());
    }

    // The elements are joined with no separator, because each one carries its own line end; the
    // result is the document's bytes before Save adds its final CR LF.
    std::string concatenation (const juce::StringArray& lines)
    {
        std::string text;

        for (auto& line : lines)
            text += line.toRawUTF8();

        return text;
    }

    /** The text in UTF-16 after its byte-order mark, as an editor saves "Unicode" text. */
    std::string toUtf16 (const juce::String& text, bool bigEndian)
    {
        // The byte-order mark is written in the chosen byte order, so the decoder can tell which
        // one it is. For example, 'A' (0x41) becomes 0x41 0x00 in little-endian and 0x00 0x41 in
        // big-endian.
        std::string result = bigEndian ? "\xfe\xff" : "\xff\xfe";

        auto addUnit = [&] (juce::uint32 unit)
        {
            const auto high = (char) (unit >> 8), low = (char) (unit & 0xff);
            result += bigEndian ? high : low;
            result += bigEndian ? low : high;
        };

        // getAndAdvance reads one whole code point from the String, so the check below sees code
        // points, not UTF-8 bytes.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (juce::uint32) p.getAndAdvance();

            // Code points past 0xFFFF become a surrogate pair. For example, 0x10000 gives 0xd800
            // then 0xdc00, and 0x10FFFF gives 0xdbff then 0xdfff.
            if (c >= 0x10000)
            {
                addUnit (0xd800 + ((c - 0x10000) >> 10));
                addUnit (0xdc00 + ((c - 0x10000) & 0x3ff));
            }
            else
            {
                addUnit (c);
            }
        }

        return result;
    }

    // Members are built in declaration order, so folder can copy workingDirectory's folder, and
    // output is destroyed before the working directory goes away.
    struct OpenSaveTest  : public ::testing::Test
    {
        juce::TextEditor& view()
        {
            // This assumes child 0 is the TextEditor; OutputComponentTests checks that layout.
            return *dynamic_cast<juce::TextEditor*> (output.getChildComponent (0));
        }

        ScopedWorkingDirectory workingDirectory;
        const juce::File folder { workingDirectory.getFolder() };
        OutputComponent output;
    };
}

//==============================================================================
TEST (InitFileReader, EveryKindOfLineEndEndsALineAndOnlyTheFinalEmptyLineGoes)
{
    struct Case { std::string data; juce::StringArray lines; };

    // Every line comes out ending in CR LF, whatever ended it. CR, LF, CR LF and a zero byte each
    // end a line, and only one empty line at the very end is dropped. So "A\n\r" gives only "A":
    // the LF ends A, and the CR ends an empty final line, which is dropped. Likewise "A\r\r\n"
    // gives only "A", while "A\r\rB" keeps the empty line between its two CRs.
    const Case cases[] =
    {
        { "A\nB\rC\r\nD",              { "A\r\n", "B\r\n", "C\r\n", "D\r\n" } },
        { "A\r\n",                     { "A\r\n" } },
        { "A\r\n\r\n",                 { "A\r\n" } },                     // the CR LF that Save adds
        { "A\r\n\r\n\r\n",             { "A\r\n", "\r\n" } },
        { "A\n\n\nB\n",                { "A\r\n", "\r\n", "\r\n", "B\r\n" } },
        { "\n\nA",                     { "\r\n", "\r\n", "A\r\n" } },
        { "A\r\rB",                    { "A\r\n", "\r\n", "B\r\n" } },
        { "A\r\r\n",                   { "A\r\n" } },
        { "A\n\r",                     { "A\r\n" } },
        { "\r\n",                      {} },
        { "",                          {} },
        { " \t \r\n  ",                { " \t \r\n", "  \r\n" } },        // blank lines are lines
        { std::string ("A\0B\0", 4),   { "A\r\n", "B\r\n" } },          // a zero byte ends a line
        { std::string ("\0\0", 2),     { "\r\n" } },
        { "#KRVS\n#BAUD 9600\r\n",     { "#KRVS\r\n", "#BAUD 9600\r\n" } },
    };

    for (auto& c : cases)
    {
        // Line ends are escaped so that a failure report shows which input failed.
        SCOPED_TRACE (juce::String (c.data).replace ("\r", "\\r").replace ("\n", "\\n"));
        EXPECT_EQ (InitFile::readLines (c.data.data(), c.data.size()), c.lines);
        // countLines must agree with the number of lines readLines returns, for every case.
        EXPECT_EQ (InitFile::countLines (c.data.data(), c.data.size()), (size_t) c.lines.size());
    }

    // Bytes stay as they are: a byte-order mark, UTF-8 and broken UTF-8.
    const std::string raw = "\xef\xbb\xbf#KRVS\n\xc3\xa9\xe2\x82\xac\r\n\xff\xfe\xf0\x9f\r";
    // readLines does no decoding. Every byte of each line is kept, including ones that are not
    // valid UTF-8, and only the line ends change.
    const auto lines = InitFile::readLines (raw.data(), raw.size());
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (std::string (lines[0].toRawUTF8()), "\xef\xbb\xbf#KRVS\r\n");
    EXPECT_EQ (std::string (lines[1].toRawUTF8()), "\xc3\xa9\xe2\x82\xac\r\n");
    EXPECT_EQ (std::string (lines[2].toRawUTF8()), "\xff\xfe\xf0\x9f\r\n");

    // A null pointer gives no lines even when a non-zero size is passed.
    EXPECT_TRUE (InitFile::readLines (nullptr, 5).isEmpty());
}

TEST (InitFileReader, Utf16TextGivesTheLinesOfTheSameUtf8Text)
{
    // The text mixes every kind of line end, empty and blank lines, multi-byte UTF-8 and a
    // four-byte sequence that needs a surrogate pair in UTF-16.
    const std::string utf8 = "#KRVS\r\n#BAUD 9600\r\n\r\n  \r\n#TRIG 01, 80, 0, 0, 1, ,\r"
                              "r\xc3\xa9glage \xe2\x82\xac \xf0\x9f\x8e\xb5\nlast";
    const auto expected = InitFile::readLines (utf8.data(), utf8.size());

    for (bool bigEndian : { false, true })
    {
        SCOPED_TRACE (bigEndian ? "big-endian" : "little-endian");

        // This is a round trip: toUtf16 encodes the UTF-8 text, and decodeUtf16 must give back the
        // same bytes and therefore the same lines.
        const auto utf16 = toUtf16 (bytes (utf8), bigEndian);
        ASSERT_TRUE (InitFile::startsWithUtf16ByteOrderMark (utf16.data(), utf16.size()));

        const auto decoded = InitFile::decodeUtf16 (utf16.data(), utf16.size());
        EXPECT_EQ (toString (decoded), utf8);
        EXPECT_EQ (InitFile::readLines (decoded.getData(), decoded.getSize()), expected);
    }

    // Broken UTF-16 is read safely: what does not make a character is U+FFFD.
    const std::string replacement = "\xef\xbf\xbd";

    // decodeUtf16 drops the leading mark. An unpaired surrogate or a lone trailing byte becomes
    // the three UTF-8 bytes of U+FFFD, and decoding then carries on with the next unit.
    struct Case { const char* name; std::string utf16, utf8; };

    const Case cases[] =
    {
        { "the mark alone",                       "\xff\xfe",                          "" },
        { "the big-endian mark alone",            "\xfe\xff",                          "" },
        { "a character past U+FFFF",              "\xff\xfe\x3c\xd8\xb5\xdf",            "\xf0\x9f\x8e\xb5" },
        { "the same, big-endian",                 "\xfe\xff\xd8\x3c\xdf\xb5",            "\xf0\x9f\x8e\xb5" },
        { "a high surrogate at the end",          std::string ("\xff\xfe" "A\0\0\xd8", 6), "A" + replacement },
        { "a high surrogate before a letter",     std::string ("\xff\xfe\0\xd8" "A\0", 6), replacement + "A" },
        { "a low surrogate alone",                std::string ("\xff\xfe\0\xdc" "A\0", 6), replacement + "A" },
        { "the pair in the wrong order",          std::string ("\xfe\xff\xdc\0\xd8\0", 6), replacement + replacement },
        { "a last byte without its partner",      std::string ("\xff\xfe" "A\0B", 5),     "A" + replacement },
        { "the same, big-endian",                 std::string ("\xfe\xff\0A\0", 5),     "A" + replacement },
        { "U+0000 stays a zero byte",             std::string ("\xff\xfe" "A\0\0\0B\0", 8), std::string ("A\0B", 3) },
        { "a second mark is text",                "\xff\xfe\xff\xfe",                  "\xef\xbb\xbf" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (toString (InitFile::decodeUtf16 (c.utf16.data(), c.utf16.size())), c.utf8);
    }

    // A zero byte from U+0000 ends a line as it does in any file.
    const std::string withZero ("\xff\xfe" "A\0\0\0B\0", 8);
    const auto decoded = InitFile::decodeUtf16 (withZero.data(), withZero.size());
    EXPECT_EQ (InitFile::readLines (decoded.getData(), decoded.getSize()), juce::StringArray ({ "A\r\n", "B\r\n" }));

    // Only the UTF-16 marks count.
    for (auto* data : { "\xef\xbb\xbf#KRVS", "\xff", "#KRVS", "" })
    {
        EXPECT_FALSE (InitFile::startsWithUtf16ByteOrderMark (data, std::strlen (data)));
        EXPECT_TRUE (InitFile::decodeUtf16 (data, std::strlen (data)).isEmpty());
    }

    // A null pointer is rejected even when the size would hold a mark.
    EXPECT_FALSE (InitFile::startsWithUtf16ByteOrderMark (nullptr, 2));
}

//==============================================================================
TEST_F (OpenSaveTest, OpenReplacesTheDocumentAndView)
{
    const auto file = folder.getChildFile ("board.ini");
    // Mixed line ends and a last line without one show how Open normalises each line.
    write (file, "#KRVM\n#BAUD 9600\r\n\r\n  \r\n#TRIG 01, 80, 0, 0, 1, ,\rlast line");

    // The baud rate and the typed text are set first, so the checks below show that Open discards
    // both.
    output.setBaudRate (3);
    view().setText ("typed by the user");

    ASSERT_TRUE (output.openFile (file));

    // Each element ends in CR LF, even the lone CR and the last line.
    EXPECT_EQ (output.lines, juce::StringArray ({ "#KRVM\r\n", "#BAUD 9600\r\n", "\r\n", "  \r\n",
                                                  "#TRIG 01, 80, 0, 0, 1, ,\r\n", "last line\r\n" }));
    EXPECT_EQ (view().getText(), InitFile::makeEditorText (output.lines));
    // The view shows each CR LF as a single LF.
    EXPECT_EQ (view().getText(), "#KRVM\n#BAUD 9600\n\n  \n#TRIG 01, 80, 0, 0, 1, ,\nlast line\n");

    // Open does not regenerate the document for the mode, and the file is not touched.
    EXPECT_EQ (contentOf (file), "#KRVM\n#BAUD 9600\r\n\r\n  \r\n#TRIG 01, 80, 0, 0, 1, ,\rlast line");
}

// A new document's last element has no line end, so Save adds only the one CR LF that ends it.
// After Open, that element ends in CR LF, so Save's extra CR LF becomes an empty last line.
// Opening again drops that empty line, as readLines does. From the first save after an Open
// onward, the file is therefore stable.
TEST_F (OpenSaveTest, SaveWritesTheDocumentAndOneMoreLineEnd)
{
    const auto file = folder.getChildFile ("korvane.ini");

    // A new document ends with the comment marker, then the CR LF that Save adds.
    ASSERT_TRUE (output.saveFile (file));
    EXPECT_EQ (contentOf (file),
               "#KRVS\n"
               "******************************************************************\r\n"
               "This file was generated by the Quorvalis Configurator v2.20\r\n"
               "for use with the Korvane Stereo firmware. It is only required if\r\n"
               "you wish to over-ride default settings. You may add your own\r\n"
               "comments below this line -->\r\n");

    // After Open each line ends in CR LF, the first too, and the file ends in an empty line.
    ASSERT_TRUE (output.openFile (file));
    // The first line of a new document ends in LF alone, but after Open it ends in CR LF like
    // every other line.
    EXPECT_EQ (output.lines[0], "#KRVS\r\n");
    ASSERT_TRUE (output.saveFile (file));
    const auto firstSave = contentOf (file);
    EXPECT_EQ (firstSave, "#KRVS\r\n"
                          "******************************************************************\r\n"
                          "This file was generated by the Quorvalis Configurator v2.20\r\n"
                          "for use with the Korvane Stereo firmware. It is only required if\r\n"
                          "you wish to over-ride default settings. You may add your own\r\n"
                          "comments below this line -->\r\n\r\n");

    // Open and Save again give the same file.
    ASSERT_TRUE (output.openFile (file));
    ASSERT_TRUE (output.saveFile (file));
    EXPECT_EQ (contentOf (file), firstSave);

    // Save leaves the document, the view and the mode alone.
    EXPECT_EQ (output.lines.size(), 6);
    EXPECT_EQ (output.getMode(), korvaneStereoMode);
}

TEST_F (OpenSaveTest, SaveReplacesAnExistingFile)
{
    const auto file = folder.getChildFile ("old.ini");
    // The old file is far longer than the document, so any bytes left over from it would show in
    // the comparison.
    write (file, std::string (100000, 'x'));

    output.setMode (pendaluxMode);
    output.resetDocument();
    ASSERT_TRUE (output.saveFile (file));
    // The saved bytes are the document joined, plus the one CR LF that Save adds.
    EXPECT_EQ (contentOf (file), concatenation (output.lines) + "\r\n");

    // Nothing but the saved file is left behind.
    EXPECT_EQ (workingDirectory.getFileNames(), juce::StringArray ({ "old.ini" }));
}

TEST_F (OpenSaveTest, HugeFilesAndLinesAreOpenedAndSavedWhole)
{
    const auto file = folder.getChildFile ("huge.ini");

    std::string manyLines, savedLines;

    for (int i = 0; i < 100000; ++i)
    {
        // Each line is distinct, so lines that are lost or reordered would change the saved bytes.
        const auto line = "#TRIG " + std::to_string (i % 16 + 1) + ", 80, 0, " + std::to_string (i) + ", 1, ,";
        manyLines += line + "\n";
        savedLines += line + "\r\n";
    }

    write (file, manyLines);
    ASSERT_TRUE (output.openFile (file));
    EXPECT_EQ (output.lines.size(), 100000);
    ASSERT_TRUE (output.saveFile (file));
    EXPECT_EQ (contentOf (file), savedLines + "\r\n");

    // The 10 MiB line is far longer than the part of a line the view shows.
    const auto longLine = std::string (10 * 1024 * 1024, 'z');
    write (file, "#KRVS\n" + longLine + "\nend");
    ASSERT_TRUE (output.openFile (file));
    ASSERT_EQ (output.lines.size(), 3);
    // The +2 is the CR LF that Open gives the line.
    EXPECT_EQ (output.lines[1].getNumBytesAsUTF8(), longLine.size() + 2);
    // The view has 6 characters for "#KRVS" and its LF, 1025 for the long line (1024 shown
    // characters plus its LF), and 4 for "end" and its LF.
    EXPECT_EQ (view().getTotalNumChars(), 6 + 1025 + 4);

    ASSERT_TRUE (output.saveFile (file));
    EXPECT_EQ (contentOf (file), "#KRVS\r\n" + longLine + "\r\nend\r\n\r\n");
}

TEST_F (OpenSaveTest, Utf16FilesOpenAsTheirTextAndAreSavedAsUtf8)
{
    const std::string utf8 = "#KRVM\r\n#BAUD 9600\r\n#TRIG 01, 80, 0, 0, 1, ,\r\nr\xc3\xa9glage \xe2\x82\xac\r\n\r\nlast\r\n";

    // The UTF-8 version of the same text is opened and saved first, to give the lines and file
    // bytes that the UTF-16 files must match.
    const auto utf8File = folder.getChildFile ("utf8.ini");
    write (utf8File, utf8);
    ASSERT_TRUE (output.openFile (utf8File));
    const auto expectedLines = output.lines;
    ASSERT_TRUE (output.saveFile (utf8File));
    const auto expectedFile = contentOf (utf8File);

    for (bool bigEndian : { false, true })
    {
        SCOPED_TRACE (bigEndian ? "big-endian" : "little-endian");

        const auto file = folder.getChildFile (bigEndian ? "big.ini" : "little.ini");
        write (file, toUtf16 (bytes (utf8), bigEndian));

        // The mode is changed and the document reset first, so korvaneMonoMode can only come from
        // opening the file with a "#KRVM" first line.
        output.setMode (pendaluxMode);
        output.resetDocument();
        ASSERT_TRUE (output.openFile (file));
        EXPECT_EQ (output.lines, expectedLines);
        EXPECT_EQ (output.getMode(), korvaneMonoMode);

        // Saved back over itself, it is the board's UTF-8 without a byte-order mark.
        ASSERT_TRUE (output.saveFile (file));
        EXPECT_EQ (contentOf (file), expectedFile);
    }
}

//==============================================================================
TEST_F (OpenSaveTest, LongElementsAreSavedWholeAndTypedTextIsSaved)
{
    // The long element is 2998 characters plus CR LF, 3000 in all.
    const auto longLine = std::string (2998, 'x') + "\r\n";
    const auto file = folder.getChildFile ("long.ini");
    write (file, "#KRVS\n" + longLine + "#BAUD 9600\r\n\xff tail\r\n");

    ASSERT_TRUE (output.openFile (file));
    ASSERT_EQ (output.lines.size(), 4);

    // The view shows 1024 characters of the long element and its line end, and the
    // broken byte as U+FFFD.
    EXPECT_EQ (view().getText().length(), 6 + 1025 + 11 + 7);

    // Untouched, every element is saved whole and as read.
    const auto whole = "#KRVS\r\n" + longLine + "#BAUD 9600\r\n\xff tail\r\n";
    // getTextToSave does not include the final CR LF; saveFile adds it, as the file checks below
    // show.
    EXPECT_EQ (toString (output.getTextToSave()), whole);

    // 2998 characters minus the 1024 shown leaves 1974 hidden.
    const auto hidden = std::string (1974, 'x');   // the long line's characters that the view does not show

    // Offsets are in the view's text. "#KRVS\n" takes 0 to 5, the long line's shown characters 6
    // to 1029 and its LF 1030. "#BAUD 9600\n" takes 1031 to 1041, U+FFFD 1042, and " tail\n" 1043
    // to 1048, so the text ends at 1049. For example, typing at 100 puts Q after 94 x's of the
    // long line and before the other 2904. Cutting 1000 to 1036 keeps 994 shown x's, the 1974
    // hidden ones and " 9600".
    struct Case { const char* name; int start, end; const char* typed; std::string saved; };

    const Case cases[] =
    {
        { "typed at the start",               0,    0,    "new line\n",  "new line\r\n" + whole },
        { "typed at the end",                 1049, 1049, "extra\nmore", whole + "extra\r\nmore" },
        { "typed into the long line",         100,  100,  "Q",           "#KRVS\r\n" + std::string (94, 'x') + "Q" + std::string (2904, 'x') + "\r\n#BAUD 9600\r\n\xff tail\r\n" },
        { "replacing the view's end of it",   1029, 1030, "W",           "#KRVS\r\n" + std::string (1023, 'x') + "W" + hidden + "\r\n#BAUD 9600\r\n\xff tail\r\n" },
        { "typed in the next line",           1032, 1032, "1",           "#KRVS\r\n" + longLine + "#1BAUD 9600\r\n\xff tail\r\n" },
        { "joining the long line and the next", 1030, 1031, "",          "#KRVS\r\n" + std::string (2998, 'x') + "#BAUD 9600\r\n\xff tail\r\n" },
        { "deleting a line",                  1031, 1042, "",            "#KRVS\r\n" + longLine + "\xff tail\r\n" },
        { "replacing the broken byte",        1042, 1043, "?",           "#KRVS\r\n" + longLine + "#BAUD 9600\r\n? tail\r\n" },
        { "across the cut: nothing hidden is lost", 1000, 1036, "",      "#KRVS\r\n" + std::string (994, 'x') + hidden + " 9600\r\n\xff tail\r\n" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Saving does not change output.lines, so refreshText resets the view to the opened
        // document before each case.
        output.refreshText();

        view().setHighlightedRegion ({ c.start, c.end });
        view().insertTextAtCaret (c.typed);

        EXPECT_EQ (toString (output.getTextToSave()), c.saved);

        ASSERT_TRUE (output.saveFile (file));
        EXPECT_EQ (contentOf (file), c.saved + "\r\n");
    }

    // Any change to the document rebuilds the view, and typed text is gone.
    output.refreshText();
    // setQwiicAddress changes the document and rebuilds the view from output.lines, so the typed
    // text is not saved.
    view().insertTextAtCaret ("typed");
    output.setQwiicAddress (3);
    EXPECT_FALSE (toString (output.getTextToSave()).find ("typed") != std::string::npos);
}

//==============================================================================
TEST_F (OpenSaveTest, OpenAndSaveAgainGiveTheSameFileForGeneratedFiles)
{
    // Files of every kind of line: any line end, empty and blank lines anywhere, a
    // last line with or without a line end, UTF-8, broken UTF-8, a byte-order mark
    // and lines far beyond what the view shows.
    juce::Random random (4242);

    // The pieces include broken UTF-8 sequences and an empty string.
    const char* const pieces[] = { "#BAUD 9600", "#TRIG 03, 2, 1, 3, 6, 0, 4, -3, 1, 99", "comment", " ", "\t", "  x  ",
                                   "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5", "\xff", "\xe2\x82", "\xc0\xaf", "*", "" };
    const char* const lineEnds[] = { "\n", "\r", "\r\n" };

    const auto file = folder.getChildFile ("generated.ini");

    for (int iteration = 0; iteration < 300; ++iteration)
    {
        // About one file in five starts with a UTF-8 byte-order mark.
        std::string data = random.nextInt (5) == 0 ? "\xef\xbb\xbf" : "";
        const int numLines = random.nextInt (12);

        for (int i = 0; i < numLines; ++i)
        {
            const int numPieces = random.nextInt (4);

            for (int p = 0; p < numPieces; ++p)
                data += pieces[random.nextInt (juce::numElementsInArray (pieces))];

            // About one line in eight gets 1000 to 2999 more bytes: either single bytes, or length
            // / 2 two-byte sequences, so each such line is longer than the view shows.
            if (random.nextInt (8) == 0)
            {
                const auto length = (size_t) (1000 + random.nextInt (2000));
                data += random.nextBool() ? std::string (length, 'c')
                                          : juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), (int) length / 2).toStdString();
            }

            // Only the last line may lack a line end, and then only half the time.
            if (i < numLines - 1 || random.nextBool())
                data += lineEnds[random.nextInt (3)];
        }

        SCOPED_TRACE (juce::String (iteration) + ": " + juce::String (data.size()) + " bytes");
        write (file, data);

        ASSERT_TRUE (output.openFile (file));
        const auto opened = output.lines;

        // The editor holds what the document view expects it to hold.
        ASSERT_EQ (view().getText(), InitFile::makeEditorText (opened));

        // Every byte of the file is kept, only line ends become CR LF.
        auto withoutLineEnds = [] (std::string text)
        {
            std::string result;
            for (char c : text)
                if (c != '\r' && c != '\n' && c != 0)
                    result += c;
            return result;
        };

        EXPECT_EQ (withoutLineEnds (concatenation (opened)), withoutLineEnds (data));

        ASSERT_TRUE (output.saveFile (file));
        const auto firstSave = contentOf (file);
        // Save writes the opened lines plus one CR LF. Reopening drops that final empty line, so
        // both the lines and the second save must match.
        EXPECT_EQ (firstSave, concatenation (opened) + "\r\n");

        ASSERT_TRUE (output.openFile (file));
        EXPECT_EQ (output.lines, opened);

        ASSERT_TRUE (output.saveFile (file));
        ASSERT_EQ (contentOf (file), firstSave);
    }
}

TEST_F (OpenSaveTest, TypedTextIsSavedAsTheViewShowsIt)
{
    // For documents of short, well-formed lines the saved file is exactly the view's
    // text, with the document's own line ends where the user typed none.
    juce::Random random (777);

    // A piece may be CR LF or LF, so one element can hold several line ends of its own or none at
    // all.
    const char* const pieces[] = { "#BAUD 9600", "comment", " ", "\xc3\xa9", "\xe2\x82\xac", "x", "\r\n", "\n" };
    const char* const typedPieces[] = { "a", "\n", " ", "\xc3\xa9", "#VOL1 -3\n" };

    // The saved text is turned into the editor's form, with LF for each CR LF, so that it can be
    // compared with getText.
    auto editorForm = [] (const std::string& text) { return juce::String (bytes (text)).replace ("\r\n", "\n"); };

    for (int iteration = 0; iteration < 300; ++iteration)
    {
        SCOPED_TRACE (iteration);

        output.lines.clear();
        const int numElements = random.nextInt (8);

        for (int i = 0; i < numElements; ++i)
        {
            std::string element;
            for (int p = random.nextInt (4); --p >= 0;)
                element += pieces[random.nextInt (juce::numElementsInArray (pieces))];

            output.lines.add (bytes (element));
        }

        output.refreshText();

        const int length = view().getTotalNumChars();
        // The start is in [0, length], and the end in [start, length], so the selection may be
        // empty or span the whole text.
        const int start = random.nextInt (length + 1);
        const int end = start + random.nextInt (length - start + 1);

        std::string typed;
        for (int p = random.nextInt (3); --p >= 0;)
            typed += typedPieces[random.nextInt (juce::numElementsInArray (typedPieces))];

        view().setHighlightedRegion ({ start, end });
        view().insertTextAtCaret (bytes (typed));

        const auto saved = toString (output.getTextToSave());
        EXPECT_EQ (editorForm (saved), view().getText())
            << "document: " << juce::String (bytes (concatenation (output.lines))).replace ("\r", "\\r").replace ("\n", "\\n")
            << "\nsaved: " << juce::String (bytes (saved)).replace ("\r", "\\r").replace ("\n", "\\n");

        // Text the user typed gets CR LF line ends: only the document's own lone LFs stay.
        auto countLoneLineFeeds = [] (const std::string& text)
        {
            // Each CR LF is removed first, so only the LFs not preceded by a CR are counted.
            return juce::String (bytes (text)).replace ("\r\n", "").retainCharacters ("\n").length();
        };

        // The saved text may have no more lone LFs than the document held, so every LF the user
        // typed must have been saved as CR LF.
        EXPECT_LE (countLoneLineFeeds (saved), countLoneLineFeeds (concatenation (output.lines)));
    }
}

//==============================================================================
TEST (OpenSaveWithPanel, OpenAndNewResetTheMidiPageAndTheSelectors)
{
    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory workingDirectory;
    const auto& folder = workingDirectory.getFolder();

    {
        MainContentComponent panel;
        // The dispatch loop runs for 100 ms, so messages the panel queued while it was built are
        // handled before the test starts.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        auto& output = *panel.outputComponent;

        const auto file = folder.getChildFile ("korvane.ini");
        write (file, "#KRVS\ncomment\r\n");

        // Each change uses dontSendNotification, so only the selectors move and no line is written
        // to the document.
        auto changeEverything = [&panel]
        {
            panel.baudComboBox->setSelectedId (3, juce::dontSendNotification);
            panel.qwiicComboBox->setSelectedId (6, juce::dontSendNotification);
            panel.midiSettings->channelComboBox->setSelectedId (5, juce::dontSendNotification);
            panel.midiSettings->releaseSlider->setValue (50, juce::dontSendNotification);
        };

        auto expectEverythingReset = [&panel]
        {
            // These are the selector ids the panel is expected to reset to after Open and after
            // New.
            EXPECT_EQ (panel.baudComboBox->getSelectedId(), 6);
            EXPECT_EQ (panel.qwiicComboBox->getSelectedId(), 20);
            EXPECT_EQ (panel.midiSettings->channelComboBox->getSelectedId(), 1);
            EXPECT_EQ (panel.midiSettings->releaseSlider->getValue(), 0.0);
        };

        changeEverything();
        ASSERT_TRUE (output.openFile (file));
        expectEverythingReset();

        changeEverything();
        // The opened file starts with "#KRVS", so New restores the korvaneStereoMode default
        // document checked below.
        output.newDocument();
        expectEverythingReset();

        // The resets send nothing, so no line is written afterwards.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (output.lines, InitFile::createDefaultDocument (korvaneStereoMode));
    }
}
