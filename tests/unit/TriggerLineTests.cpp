/*
 * Tests the InitFile routines that turn a TriggerInfo record into a "#TRIG" text line for each
 * product mode and read it back, and that add, find, read and delete such lines in a document held
 * as a juce::StringArray. The helpers build records field by field. filledRecord gives every field
 * 99 or 0xff, so a parse that leaves a field alone shows up. Round trips format a record, then
 * parse the line into a fresh filled record. The document tests start from createDefaultDocument
 * and compare whole arrays, including where lines land relative to the asterisk banner. The last
 * test drives the same calls through OutputComponent, which keeps its own mode and lines and
 * rebuilds its text view.
 */
#include <gtest/gtest.h>

#include "document/InitFile.h"
#include "document/OutputComponent.h"

#include <climits>

namespace
{
    // The banner as the default document holds it, 66 asterisks with no line end, so it compares
    // equal to lines[8] below; tests that build their own banner add "\r\n" to it.
    const juce::String stars = juce::String::repeatedString ("*", 66);

    // The uint8_t cast keeps only the low eight bits of flags, so a value such as 0x1ff would be
    // stored as 0xff.
    TriggerInfo makeTrigger (int number, int flags, int function, int lowTrack, int highTrack, int volume, int output)
    {
        TriggerInfo info;
        info.triggerNumber = number;
        info.flags = (uint8_t) flags;
        info.function = function;
        info.lowTrack = lowTrack;
        info.highTrack = highTrack;
        info.volume = volume;
        info.output = output;
        return info;
    }

    /** A record whose every field differs from what any line in these tests gives. */
    TriggerInfo filledRecord()
    {
        return makeTrigger (99, 0xff, 99, 99, 99, 99, 99);
    }

    // Compares field by field rather than whole records, so a failure names the field; flags is
    // widened to int so gtest prints a number rather than a character.
    void expectSameRecord (const TriggerInfo& actual, const TriggerInfo& expected)
    {
        EXPECT_EQ (actual.triggerNumber, expected.triggerNumber);
        EXPECT_EQ ((int) actual.flags, (int) expected.flags);
        EXPECT_EQ (actual.function, expected.function);
        EXPECT_EQ (actual.lowTrack, expected.lowTrack);
        EXPECT_EQ (actual.highTrack, expected.highTrack);
        EXPECT_EQ (actual.volume, expected.volume);
        EXPECT_EQ (actual.output, expected.output);
    }

    // The Trigger page's default options: Contact Closure, Edge, re-trigger and polyphonic.
    constexpr int defaultFlags = retriggerFlag | polyFlag;   // 80
}

//==============================================================================
TEST (TriggerLines, ExampleLinesAreWrittenAndReadBack)
{
    // Each case is formatted from record and compared with line, then line is parsed back;
    // readBack differs from record wherever a field does not survive the round trip.
    struct Case
    {
        int mode;
        TriggerInfo record;
        const char* line;
        TriggerInfo readBack;
    };

    // The read-back records use plain numbers, so these cases pass only when defaultFlags is 80,
    // normalFunction is 1, nextFunction is 2 and randomFunction is 4. The first two cases show the
    // same record giving a short Korvane stereo line and a longer Pendalux line.
    const Case cases[] =
    {
        { korvaneStereoMode, makeTrigger (1, defaultFlags, normalFunction, 0, 0, 0, 0),
          "#TRIG 01, 80, 0, 0, 1, ,\r\n",
          makeTrigger (1, 80, 1, 0, 0, 0, 0) },
        { pendaluxMode, makeTrigger (1, defaultFlags, normalFunction, 0, 0, 0, 0),
          "#TRIG 01, 1, 0, 1, 1, 1, 1, 0, ,\r\n",
          makeTrigger (1, 80, 1, 0, 0, 0, 0) },
        { korvaneMonoMode, makeTrigger (12, activeInterfaceFlag | 1 | loopFlag, nextFunction, 10, 20, -6, 2),
          "#TRIG 12, 37, -6, 2, 2, 10, 20\r\n",
          makeTrigger (12, 37, 2, 10, 20, -6, 2) },
        { pendaluxMode, makeTrigger (3, activeInterfaceFlag | invertFlag | 2 | loopFlag | lockVoiceFlag, randomFunction, 1, 99, -3, 0),
          "#TRIG 03, 2, 1, 3, 6, 0, 4, -3, 1, 99\r\n",
          makeTrigger (3, 0xae, 4, 1, 99, -3, 0) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.line);

        // The formatted text is compared exactly, "\r\n" and trailing commas included.
        EXPECT_EQ (InitFile::formatTriggerLine (c.mode, c.record), c.line);

        // Parsing into a record pre-filled with 99s shows that each expected field was really
        // written, not just left at a matching default.
        auto record = filledRecord();
        // ASSERT rather than EXPECT: a refused line ends the whole test, since comparing the
        // untouched record would only repeat the failure.
        ASSERT_TRUE (InitFile::parseTriggerLine (c.mode, c.line, record));

        // The lone "," reads as low track 0 and the missing token after it as high
        // track 0; a Pendalux line always reads as output 0.
        expectSameRecord (record, c.readBack);
    }
}

// All cases use Korvane stereo with the default flags and zero volume and output, so only the
// number, function and tracks vary.
TEST (TriggerLines, FormatWritesTwoDigitNumbersAndChecksTheRangeOfRangedFunctions)
{
    struct Case { int number, function, low, high; const char* line; };

    // Number 9 is written "09" and 10 stays "10". Ranged functions write both tracks, as in 16
    // with resumeFunction giving function 6 and tracks "5, 5". Functions without a range write two
    // empty fields whatever the record holds, as volumeUpFunction with -7 to 9999 shows. A ranged
    // function with low below 1, high above 4096 or low above high is expected to give an empty
    // string.
    const Case cases[] =
    {
        { 9,  normalFunction,     0,    0,    "#TRIG 09, 80, 0, 0, 1, ,\r\n" },
        { 10, normalFunction,     0,    0,    "#TRIG 10, 80, 0, 0, 1, ,\r\n" },
        { 16, resumeFunction,     5,    5,    "#TRIG 16, 80, 0, 0, 6, 5, 5\r\n" },        // ranged
        { 4,  syncedSetFunction,  1,    4096, "#TRIG 04, 80, 0, 0, 14, 1, 4096\r\n" },
        { 4,  stopFunction,       3000, 4000, "#TRIG 04, 80, 0, 0, 7, 3000, 4000\r\n" },
        { 4,  volumeUpFunction,   -7,   9999, "#TRIG 04, 80, 0, 0, 8, ,\r\n" },           // not ranged: tracks unused
        { 4,  triggerBankDownFunction, 0, 0,  "#TRIG 04, 80, 0, 0, 13, ,\r\n" },
        // ranged functions with an invalid range give no line
        { 4,  nextFunction,       0,    10,   "" },
        { 4,  nextFunction,       1,    4097, "" },
        { 4,  nextFunction,       6,    5,    "" },
        { 4,  syncedSetFunction,  INT_MIN, INT_MAX, "" },
    };

    // With no SCOPED_TRACE here, the streamed values name the failing case.
    for (auto& c : cases)
        EXPECT_EQ (InitFile::formatTriggerLine (korvaneStereoMode, makeTrigger (c.number, defaultFlags, c.function, c.low, c.high, 0, 0)),
                   c.line) << c.number << " " << c.function << " " << c.low << "-" << c.high;

    // The flags byte is written unsigned, every bit of it in the Pendalux fields.
    EXPECT_EQ (InitFile::formatTriggerLine (korvaneMonoMode, makeTrigger (2, 0xff, 1, 0, 0, -20, 8)), "#TRIG 02, 255, -20, 8, 1, ,\r\n");
    // Setting these two Pendalux lines side by side shows which fields come from flags: with 0xff
    // and 0 the first five fields differ, the sixth holds function 1 in both, volume follows, and
    // output 8 appears nowhere.
    EXPECT_EQ (InitFile::formatTriggerLine (pendaluxMode, makeTrigger (2, 0xff, 1, 0, 0, 10, 8)), "#TRIG 02, 2, 1, 4, 7, 1, 1, 10, ,\r\n");
    // Even with flags 0, the first field is 1, the value the parse cases read as Active cleared.
    EXPECT_EQ (InitFile::formatTriggerLine (pendaluxMode, makeTrigger (2, 0, 1, 0, 0, 0, 0)), "#TRIG 02, 1, 0, 1, 0, 0, 1, 0, ,\r\n");
}

// Each case starts from filledRecord, so the expected record shows which fields a line wrote and
// which it left at 99.
TEST (TriggerLines, ParseTakesTokensByPositionAndLeavesLaterFieldsOfAShortLine)
{
    // expected is the whole record after the call, whether or not the line parsed.
    struct Case
    {
        const char* name;
        int mode;
        const char* line;
        bool parsed;
        TriggerInfo expected;
    };

    // Kept as the expected record for refused lines: nothing may be written when the parse fails.
    const auto untouched = filledRecord();

    // 300 is 0x12c and keeps 0x2c, 44. The first case puts the fields in the Korvane order number,
    // flags, volume, output, function, low, high. In each short Korvane case the field right after
    // the last token reads 0 and later ones keep 99: "cut after the volume" zeroes output, "number
    // only" zeroes flags. "2z" reads as 2 and "x" or "-y" as 0. Numbers 0 to 16 parse; 17 and -1
    // are refused, as is anything other than one blank after "#TRIG".
    const Case cases[] =
    {
        { "flags keep their low eight bits",     korvaneStereoMode, "#TRIG 05, 300, 1, 2, 3, ,\r\n",   true,  makeTrigger (5, 44, 3, 0, 0, 1, 2) },
        { "cut after the volume",                korvaneStereoMode, "#TRIG 05, 80, -3",                true,  makeTrigger (5, 80, 99, 99, 99, -3, 0) },
        { "number only",                         korvaneMonoMode,   "#TRIG 07",                        true,  makeTrigger (7, 0, 99, 99, 99, 99, 99) },
        { "tabs, blanks and a line end between",  korvaneStereoMode, "#TRIG  08,\t 81,  -2,\r\n3, 4",   true,  makeTrigger (8, 81, 4, 0, 99, -2, 3) },
        { "fields that are not numbers read 0",  korvaneStereoMode, "#TRIG 05, x, -y, 2z, 3, 1, 2",    true,  makeTrigger (5, 0, 3, 1, 2, 0, 2) },
        { "number 0 is a trigger line",          korvaneStereoMode, "#TRIG 00, 1, 2, 3, 4, ,",         true,  makeTrigger (0, 1, 4, 0, 0, 2, 3) },
        { "extra tokens are ignored",            korvaneStereoMode, "#TRIG 16, 1, 2, 3, 4, 5, 6, 7, 8", true, makeTrigger (16, 1, 4, 5, 6, 2, 3) },
        // Pendalux: the interface field sets the whole flags byte, the others add to it
        { "Pendalux interface 1 clears active",  pendaluxMode,      "#TRIG 04, 1, 0, 2, 0, 0, 1, 0, ,", true,  makeTrigger (4, 1, 1, 0, 0, 0, 0) },
        { "any other interface value is active", pendaluxMode,      "#TRIG 04, 7, 0, 1, 0, 1, 1, 0, ,", true,  makeTrigger (4, 0x44, 1, 0, 0, 0, 0) },
        { "options bits",                        pendaluxMode,      "#TRIG 04, 1, 0, 1, 5, 0, 1, 0, ,", true,  makeTrigger (4, 0x90, 1, 0, 0, 0, 0) },
        { "Pendalux cut after the interface",    pendaluxMode,      "#TRIG 04, 1, 1",                  true,  makeTrigger (4, invertFlag | 3, 99, 99, 99, 99, 0) },
        { "Pendalux extreme type value",         pendaluxMode,      "#TRIG 04, 1, 0, -2147483648",     true,  makeTrigger (4, 3, 99, 99, 99, 99, 0) },
        // not parsed: the record is untouched
        { "number above 16",                     korvaneStereoMode, "#TRIG 17, 80, 0, 0, 1, ,\r\n",    false, untouched },
        { "negative number",                     korvaneStereoMode, "#TRIG -1, 80, 0, 0, 1, ,\r\n",    false, untouched },
        { "a letter instead of the blank",       korvaneStereoMode, "#TRIGX 01, 80, 0, 0, 1, ,\r\n",   false, untouched },
        { "a tab instead of the blank",          korvaneStereoMode, "#TRIG\t01, 80, 0, 0, 1, ,\r\n",   false, untouched },
        { "lower case",                          korvaneStereoMode, "#trig 01, 80, 0, 0, 1, ,\r\n",    false, untouched },
        { "no token",                            korvaneStereoMode, "#TRIG  \r\n",                     false, untouched },
        { "keyword line",                        korvaneStereoMode, "#BAUD 9600\r\n",                  false, untouched },
    };

    // Every case, refused ones included, is checked field by field.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A fresh filled record each pass, so one case's writes cannot hide the next case's.
        auto record = filledRecord();
        // EXPECT rather than ASSERT, so a refused line is still checked for leaving the record
        // untouched.
        EXPECT_EQ (InitFile::parseTriggerLine (c.mode, c.line, record), c.parsed);
        expectSameRecord (record, c.expected);
    }
}

// The two getTriggerNumber functions must agree on every text, and findTriggerLine must match only
// lines that read as trigger lines.
TEST (TriggerLines, TriggerNumberIsReadOnlyFromTriggerLines)
{
    struct Case { const char* text; int number; };

    // Unlike parseTriggerLine, getTriggerNumber checks no range: 17 and -4 come back as written.
    // "GRIT 3" reads as 3 and ",5" as 0. The 11-digit value wraps modulo 2^32: 99999999999 − 23 ×
    // 4294967296 = 1215752191. Any text that does not begin with exactly "#TRIG " gives -1, a
    // leading blank or empty text included.
    const Case cases[] =
    {
        { "#TRIG 07, 80, 0, 0, 1, ,\r\n", 7 },   { "#TRIG 7", 7 },           { "#TRIG  12,", 12 },
        { "#TRIG GRIT 3, 1", 3 },                 { "#TRIG ,5", 0 },          { "#TRIG 17, 1", 17 },
        { "#TRIG -4, 1", -4 },                     { "#TRIG 99999999999", 1215752191 },
        { "#TRIGX 01, 1", -1 },                    { "#TRIG", -1 },            { " #TRIG 01", -1 },
        { "#BAUD 9600\r\n", -1 },                  { "", -1 },
    };

    for (auto& c : cases)
    {
        // The same text goes to both, so a change to one parser that the other does not share
        // fails here.
        EXPECT_EQ (InitFile::getTriggerNumber (c.text), c.number) << c.text;
        EXPECT_EQ (OutputComponent::getTriggerNumber (c.text), c.number) << c.text;
    }

    // Lines of other kinds never count as a trigger number, not even -1.
    const juce::StringArray lines { "#KRVS\n", "#TRIG -1, 1\r\n", "#TRIG 05, 1\r\n", "#TRIG 05, 2\r\n" };
    // The "#KRVS" line at 0 is skipped, and the "#TRIG -1" line at 1 is found.
    EXPECT_EQ (InitFile::findTriggerLine (lines, -1), 1);
    // Two lines for trigger 5: the first one, at index 2, is returned.
    EXPECT_EQ (InitFile::findTriggerLine (lines, 5), 2);
    EXPECT_EQ (InitFile::findTriggerLine (lines, 6), -1);
    // Nothing in the default Korvane document matches -1, so its non-trigger lines are not taken
    // for trigger lines.
    EXPECT_EQ (InitFile::findTriggerLine (InitFile::createDefaultDocument (korvaneStereoMode), -1), -1);
}

//==============================================================================
namespace
{
    // The exact line that addTrigger writes for korvaneTrigger (number), used to build expected
    // documents.
    juce::String korvaneLine (int number)
    {
        return InitFile::formatTriggerLine (korvaneStereoMode, makeTrigger (number, defaultFlags, normalFunction, 0, 0, 0, 0));
    }

    // Builds a StringArray from a braced list, so expected documents can mix literals with
    // korvaneLine results.
    juce::StringArray list (std::initializer_list<juce::String> items)
    {
        juce::StringArray result;

        for (auto& item : items)
            result.add (item);

        return result;
    }

    // The record that korvaneLine formats, so addTrigger results can be compared with korvaneLine
    // lines.
    TriggerInfo korvaneTrigger (int number)
    {
        return makeTrigger (number, defaultFlags, normalFunction, 0, 0, 0, 0);
    }
}

TEST (TriggerLines, AddKeepsTriggerLinesInOrderAboveTheBanner)
{
    auto lines = InitFile::createDefaultDocument (korvaneStereoMode);
    // A keyword line written before any trigger, so the test can show where trigger lines go
    // relative to keyword lines.
    InitFile::writeKeywordLine (lines, korvaneStereoMode, "#BAUD", 9600);

    // The first trigger line goes right before the asterisk line, after the keyword lines.
    for (int number : { 5, 2, 3, 7, 1 })
        ASSERT_TRUE (InitFile::addTrigger (lines, korvaneStereoMode, korvaneTrigger (number))) << number;

    // Written after the triggers, yet expected at index 1 above "#BAUD": new keyword lines go in
    // near the top, not after the trigger lines.
    InitFile::writeKeywordLine (lines, korvaneStereoMode, "#QWIC", 4);

    auto expected = InitFile::createDefaultDocument (korvaneStereoMode);
    expected.insert (1, "#QWIC 4\r\n");
    expected.insert (2, "#BAUD 9600\r\n");

    // The trigger lines follow the two keyword lines sorted as 1, 2, 3, 5, 7, whatever order they
    // were added in.
    int index = 3;
    for (int number : { 1, 2, 3, 5, 7 })
        expected.insert (index++, korvaneLine (number));

    EXPECT_EQ (lines, expected);
    // Seven lines were inserted from index 1, so the default document's second element, its
    // banner, now sits at 8, right after the last trigger.
    EXPECT_EQ (lines[8], stars);

    // A second line for a trigger, and a line that cannot be formatted, change nothing.
    EXPECT_FALSE (InitFile::addTrigger (lines, korvaneStereoMode, korvaneTrigger (3)));
    // nextFunction with tracks 6 to 5 cannot be formatted, so no line is added for trigger 4.
    EXPECT_FALSE (InitFile::addTrigger (lines, korvaneStereoMode, makeTrigger (4, defaultFlags, nextFunction, 6, 5, 0, 0)));
    EXPECT_EQ (lines, expected);

    // Without a banner, the line is appended.
    juce::StringArray noBanner { "#KRVS\n", "comment\r\n" };
    // With no element holding "*", the line goes to the end, after the "comment" line, which is
    // not a trigger line.
    EXPECT_TRUE (InitFile::addTrigger (noBanner, korvaneStereoMode, korvaneTrigger (2)));
    EXPECT_EQ (noBanner, list ({ "#KRVS\n", "comment\r\n", korvaneLine (2) }));
}

// The walk from the top stops at the first trigger line with a higher number, or at the banner;
// only lines it passes count as duplicates.
TEST (TriggerLines, DuplicateTestOnlyLooksAboveTheInsertionPlace)
{
    // An opened file with its trigger lines out of order and one below the banner.
    const juce::StringArray opened { korvaneLine (5), korvaneLine (3), stars + "\r\n", korvaneLine (9) };

    // Each case starts again from the same opened array.
    auto lines = opened;
    // The new 3 goes in at index 0 because the walk stops at 5 first and never meets the 3 at
    // index 1.
    EXPECT_TRUE (InitFile::addTrigger (lines, korvaneStereoMode, korvaneTrigger (3)));   // stops at 5
    EXPECT_EQ (lines, list ({ korvaneLine (3), korvaneLine (5), korvaneLine (3), stars + "\r\n", korvaneLine (9) }));

    lines = opened;
    // The new 9 goes in just above the banner; the 9 below it is never reached, so it is not taken
    // for a duplicate.
    EXPECT_TRUE (InitFile::addTrigger (lines, korvaneStereoMode, korvaneTrigger (9)));   // stops at the banner
    EXPECT_EQ (lines, list ({ korvaneLine (5), korvaneLine (3), korvaneLine (9), stars + "\r\n", korvaneLine (9) }));

    lines = opened;
    // The first line the walk meets holds the same number, 5, so add refuses and the array stays
    // as opened.
    EXPECT_FALSE (InitFile::addTrigger (lines, korvaneStereoMode, korvaneTrigger (5)));
    EXPECT_EQ (lines, opened);

    // Any element holding a "*" ends the walk, a trigger line too.
    lines = { "#TRIG 00, 1, 0, 0, 1, , *\r\n", korvaneLine (1) };
    // The "*" in element 0 ends the walk at once, before the existing trigger 1 is seen, so the
    // new line goes in first.
    EXPECT_TRUE (InitFile::addTrigger (lines, korvaneStereoMode, korvaneTrigger (1)));
    EXPECT_EQ (lines[0], korvaneLine (1));
}

// Each pass puts index filler lines ahead of two lines for trigger 4, so the first of them sits at
// index. Per the test name the window holds 128 elements, making 127 the last index inside it and
// 128 the first outside.
TEST (TriggerLines, DeleteAndGetOnlyActWithinTheFirst128Elements)
{
    for (int index : { 0, 127, 128, 130 })
    {
        SCOPED_TRACE (index);

        juce::StringArray lines;
        for (int i = 0; i < index; ++i)
            lines.add ("comment " + juce::String (i) + "\r\n");

        lines.add ("#TRIG 04, 81, -2, 3, 1, ,\r\n");
        lines.add ("#TRIG 04, 82, -2, 3, 1, ,\r\n");

        // Whether the first trigger 4 line lies inside the window decides every expectation below.
        const bool inWindow = index < InitFile::triggerLineWindow;

        auto record = filledRecord();
        // Inside the window only the first line for trigger 4 is read, flags 81 rather than 82.
        EXPECT_EQ (InitFile::getTrigger (lines, korvaneStereoMode, 4, record), inWindow);
        expectSameRecord (record, inWindow ? makeTrigger (4, 81, 1, 0, 0, -2, 3) : filledRecord());

        // Only the first line of the trigger goes.
        const auto before = lines;
        // Delete removes at most one line, so the second line for trigger 4 stays last in every
        // pass.
        EXPECT_EQ (InitFile::deleteTrigger (lines, 4), inWindow);
        EXPECT_EQ (lines.size(), before.size() - (inWindow ? 1 : 0));
        EXPECT_EQ (lines.strings.getLast(), "#TRIG 04, 82, -2, 3, 1, ,\r\n");

        // Outside the window the line can be neither shown nor deleted, yet it still
        // stands before the insertion place and so refuses a new line for the trigger.
        if (! inWindow)
        {
            EXPECT_FALSE (InitFile::addTrigger (lines, korvaneStereoMode, korvaneTrigger (4)));
        }
    }

    // A lone trigger 2: asking for 3 or -1 finds nothing, leaves the record unfilled and removes
    // no line.
    juce::StringArray lines { korvaneLine (2) };
    auto record = filledRecord();
    EXPECT_FALSE (InitFile::getTrigger (lines, korvaneStereoMode, 3, record));
    EXPECT_FALSE (InitFile::deleteTrigger (lines, 3));
    EXPECT_FALSE (InitFile::deleteTrigger (lines, -1));
    expectSameRecord (record, filledRecord());
    EXPECT_EQ (lines.size(), 1);
}

//==============================================================================
TEST (TriggerLines, DocumentViewUsesItsModeAndRebuildsTheView)
{
    // The component's first child is taken as its text view; the test stops if it is not a
    // TextEditor.
    OutputComponent output;
    auto* view = dynamic_cast<juce::TextEditor*> (output.getChildComponent (0));
    ASSERT_NE (view, nullptr);

    // What the view should show, rebuilt from the current lines on each call.
    auto shown = [&output] { return InitFile::makeEditorText (output.lines); };

    // The mode is set before the reset so the document starts as the Pendalux default, as the last
    // check confirms.
    output.setMode (pendaluxMode);
    output.resetDocument();

    const auto trigger = makeTrigger (3, activeInterfaceFlag | invertFlag | 2 | loopFlag | lockVoiceFlag, randomFunction, 1, 99, -3, 5);
    // The component formats with its own mode, giving the same Pendalux line that InitFile gives
    // for this record.
    EXPECT_EQ (output.formatTriggerLine (trigger), "#TRIG 03, 2, 1, 3, 6, 0, 4, -3, 1, 99\r\n");

    // Text put in the view by hand is replaced when an add succeeds.
    view->setText ("typed");
    EXPECT_TRUE (output.addTrigger (trigger));
    EXPECT_EQ (output.lines[0], "#TRIG 03, 2, 1, 3, 6, 0, 4, -3, 1, 99\r\n");
    EXPECT_EQ (output.findTriggerLine (3), 0);
    EXPECT_EQ (view->getText(), shown());

    auto record = filledRecord();
    EXPECT_TRUE (output.getTrigger (3, record));
    // Output 5 reads back as 0, since the Pendalux line holds no output.
    expectSameRecord (record, makeTrigger (3, 0xae, 4, 1, 99, -3, 0));
    // The component's parser also works in its own mode, so its own line parses.
    EXPECT_TRUE (output.parseTriggerLine (output.lines[0], record));

    // A refused line leaves the view as the user left it; delete always rebuilds it.
    view->setText ("typed");
    // Trigger 3 already has a line, so the add is refused and the view keeps "typed".
    EXPECT_FALSE (output.addTrigger (trigger));
    EXPECT_EQ (view->getText(), "typed");

    // Deleting trigger 12, which has no line, still rebuilds the view and drops "typed".
    output.deleteTrigger (12);
    EXPECT_EQ (view->getText(), shown());

    output.deleteTrigger (3);
    // With its only trigger line gone, the document equals the Pendalux default again.
    EXPECT_EQ (output.lines, InitFile::createDefaultDocument (pendaluxMode));
    EXPECT_EQ (output.findTriggerLine (3), -1);
    EXPECT_FALSE (output.getTrigger (3, record));
}
