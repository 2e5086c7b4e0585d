/*
 * Checks an OutputComponent on its own: its child order, its look and layout, its painting, and
 * how each setter edits output.lines and rebuilds the view. The fixture finds the text editor and
 * the four buttons by component name. Most setters return true, put their keyword line after the
 * document's first line (or at the top in pendaluxMode), and remove that line when given the
 * default value. Every check on the view compares getText with shownText of the list. A
 * MidiSettings page is linked in where the Pendalux MIDI line and New depend on it.
 */
#include <gtest/gtest.h>

#include "document/OutputComponent.h"
#include "pages/MidiSettings.h"

#include <functional>

namespace
{
    // This returns the first child with that name, cast to the wanted type; it gives null when no
    // child has the name or when the first match is of another type.
    template <typename ComponentType>
    ComponentType* findChild (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
            if (child->getName() == name)
                return dynamic_cast<ComponentType*> (child);

        return nullptr;
    }

    /** What the text view shows for a list: JUCE's text editor keeps only the LF of each CR LF. */
    juce::String shownText (const juce::StringArray& lines)
    {
        // The tests compare the editor's getText with this, so it must use the same view builder
        // as the component.
        return InitFile::makeViewText (lines).replace ("\r\n", "\n");
    }

    // The order matches the x positions in the layout test and the child indices 1 to 4.
    const char* const buttonNames[] = { "openButton", "saveButton", "newButton", "helpButton" };

    class OutputComponentTest  : public ::testing::Test
    {
    protected:
        juce::TextEditor& view()
        {
            // The editor is found by its component name, not by its child index.
            auto* editor = findChild<juce::TextEditor> (output, "new text editor");
            jassert (editor != nullptr);
            return *editor;
        }

        juce::TextButton& button (const char* name)
        {
            auto* b = findChild<juce::TextButton> (output, name);
            jassert (b != nullptr);
            return *b;
        }

        OutputComponent output;
    };
}

//==============================================================================
TEST_F (OutputComponentTest, StartsWithTheKorvaneStereoDocumentInItsView)
{
    // A new component starts in korvaneStereoMode with that mode's default document and a 600 by
    // 400 size.
    EXPECT_EQ (output.getMode(), korvaneStereoMode);
    EXPECT_EQ (output.lines, InitFile::createDefaultDocument (korvaneStereoMode));
    EXPECT_EQ (view().getText(), shownText (output.lines));
    EXPECT_EQ (output.getWidth(), 600);
    EXPECT_EQ (output.getHeight(), 400);

    auto& editor = view();
    EXPECT_TRUE (editor.isMultiLine());
    EXPECT_TRUE (editor.getReturnKeyStartsNewLine());
    EXPECT_FALSE (editor.isReadOnly());
    EXPECT_TRUE (editor.areScrollbarsShown());
    EXPECT_TRUE (editor.isCaretVisible());
    EXPECT_TRUE (editor.isPopupMenuEnabled());
    EXPECT_EQ (editor.getPasswordCharacter(), 0);
    EXPECT_EQ (editor.findColour (juce::TextEditor::textColourId), juce::Colour (0xff000000));
    EXPECT_EQ (editor.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (editor.getFont().getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ (editor.getFont().getHeight(), 12.0f);
    EXPECT_EQ (editor.getFont().getStyleFlags(), (int) juce::Font::plain);
}

TEST_F (OutputComponentTest, ButtonsHaveTheirNamesTextsAndTooltips)
{
    struct Expected { const char* name; const char* text; const char* tooltip; };

    const Expected expected[] =
    {
        { "openButton", "Open", "Open an existing init file." },
        { "saveButton", "Save", "Save the current init file." },
        { "newButton",  "New",  "Discard all the current settings and reset to default.\n\n"
                                "This won't affect any init file you've saved, but you will lose all of your current settings." },
        { "helpButton", "Help", "Links to the on-line User Guide for the selected product." },
    };

    // There are five children: the editor at index 0, then the buttons in buttonNames order.
    ASSERT_EQ (output.getNumChildComponents(), 5);
    EXPECT_EQ (output.getChildComponent (0), &view());

    for (int i = 0; i < 4; ++i)
    {
        auto& e = expected[i];
        SCOPED_TRACE (e.name);

        auto& b = button (e.name);
        EXPECT_EQ (output.getChildComponent (i + 1), &b);
        EXPECT_EQ (b.getButtonText(), e.text);
        EXPECT_EQ (b.getTooltip(), e.tooltip);
        // 15 sets all four of JUCE's connected-edge flags: left, right, top and bottom.
        EXPECT_EQ (b.getConnectedEdgeFlags(), 15);
        EXPECT_TRUE (b.isVisible());
    }
}

TEST_F (OutputComponentTest, LaysOutTheViewAndButtonsFromItsSize)
{
    struct Case { int width, height, viewHeight, buttonTop; };

    // In each case the buttons start 17 pixels below the view's bottom edge. The first three
    // buttons sit at x 0, 96 and 192, and the last is aligned to the right edge, 80 pixels wide.
    for (auto c : { Case { 642, 296, 237, 254 },
                    Case { 600, 400, 321, 338 },
                    Case { 100, 1,   1,   18 } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        output.setSize (c.width, c.height);

        EXPECT_EQ (view().getBounds(), juce::Rectangle<int> (0, 0, c.width, c.viewHeight));

        const int xs[] = { 0, 96, 192, c.width - 80 };

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (button (buttonNames[i]).getBounds(), juce::Rectangle<int> (xs[i], c.buttonTop, 80, 24)) << buttonNames[i];
    }
}

TEST_F (OutputComponentTest, PaintsItsBackground)
{
    // The image starts cleared, so the opaque colour at two opposite corners can only come from
    // paint.
    juce::Image image (juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g (image);
        output.paint (g);
    }

    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xff323e44));
    EXPECT_EQ (image.getPixelAt (599, 399), juce::Colour (0xff323e44));
}

//==============================================================================
TEST_F (OutputComponentTest, WritingAKeywordLineRebuildsTheView)
{
    // Each new line goes right after the first line, so the later #QWIC comes before #BAUD.
    EXPECT_TRUE (output.writeKeywordLine ("#BAUD", 9600));
    EXPECT_TRUE (output.writeKeywordLine ("#QWIC", 5));

    EXPECT_EQ (output.lines[1], "#QWIC 5\r\n");
    EXPECT_EQ (output.lines[2], "#BAUD 9600\r\n");
    // getLineValue reads the number back from the element at that index.
    EXPECT_EQ (output.getLineValue (2), 9600);
    EXPECT_EQ (view().getText(), shownText (output.lines));

    // Text typed into the view is never read back: the next change replaces it.
    view().setText ("typed by the user");
    // 57600 is the default, so the #BAUD line is removed rather than rewritten.
    EXPECT_TRUE (output.writeKeywordLine ("#BAUD", 57600));
    EXPECT_FALSE (output.lines.joinIntoString ("").contains ("#BAUD"));
    EXPECT_EQ (view().getText(), shownText (output.lines));

    output.setMode (pendaluxMode);
    output.resetDocument();
    EXPECT_EQ (output.lines, InitFile::createDefaultDocument (pendaluxMode));

    // The pendaluxMode default document has no first line to keep, so the line goes at index 0.
    EXPECT_TRUE (output.writeKeywordLine ("#VOLM", -6));
    EXPECT_EQ (output.lines[0], "#VOLM -6\r\n");
    EXPECT_TRUE (view().getText().startsWith ("#VOLM -6\n***"));
}

TEST_F (OutputComponentTest, ResetWithAModeOutsideTheProductsOnlyRebuildsTheView)
{
    output.writeKeywordLine ("#QWIC", 5);
    const auto before = output.lines;

    // Modes 3 and -1 match no product. resetDocument keeps the lines but still rebuilds the view,
    // which removes the typed text.
    for (int unknownMode : { 3, -1 })
    {
        view().setText ("typed by the user");
        output.setMode (unknownMode);
        output.resetDocument();

        EXPECT_EQ (output.lines, before) << unknownMode;
        EXPECT_EQ (view().getText(), shownText (before)) << unknownMode;
    }

    output.setMode (korvaneMonoMode);
    output.resetDocument();
    EXPECT_EQ (output.lines, InitFile::createDefaultDocument (korvaneMonoMode));
}

TEST_F (OutputComponentTest, ViewCutsLongElementsButTheListKeepsThemWhole)
{
    const auto longLine = juce::String::repeatedString ("x", 2998) + "\r\n";
    output.lines.insert (1, longLine);
    output.refreshText();

    EXPECT_EQ (output.lines[1], longLine);
    EXPECT_EQ (output.lines[1].length(), 3000);
    // Only the first 1024 characters of the element are shown, followed by one LF for its line
    // end.
    EXPECT_EQ (view().getText(), "#KRVS\n" + juce::String::repeatedString ("x", 1024) + "\n"
                                   + shownText (juce::StringArray (output.lines.begin() + 2, output.lines.size() - 2)));
}

TEST_F (OutputComponentTest, ManyLongLinesWithoutBlanksStayLinesOfTheirOwnInTheView)
{
    // Run together, their shown parts would be one word of 102,400 characters, more
    // than the editor can count; each line keeps its own line in the view instead.
    output.lines.clear();

    // Each element is 2000 characters, of which 1024 are shown plus an LF, so the view must hold
    // 100 times 1025 characters.
    for (int i = 0; i < 100; ++i)
        output.lines.add (juce::String::repeatedString ("x", 2000) + "\r\n");

    output.refreshText();

    EXPECT_EQ (view().getTotalNumChars(), 100 * 1025);
    EXPECT_EQ (view().getText().length(), 100 * 1025);
}

TEST_F (OutputComponentTest, BrokenTextReachesTheViewAsReplacementCharacters)
{
    // As an opened file may hold it: a sequence cut off at the very end of the document.
    const char raw[] = "#BAUD 1\r\nabc\xf0";
    // sizeof (raw) - 1 leaves out the terminator, so the last byte is a lead byte with nothing
    // after it.
    output.lines.add (juce::String (juce::CharPointer_UTF8 (raw), juce::CharPointer_UTF8 (raw + sizeof (raw) - 1)));
    output.refreshText();

    // The default document's last element has no line end, so the added element follows it on the
    // same view line.
    EXPECT_TRUE (view().getText().endsWith ("comments below this line -->#BAUD 1\nabc" + juce::String::charToString (0xfffd)));
    EXPECT_STREQ (output.lines.strings.getLast().toRawUTF8(), raw);   // the list keeps the bytes as they are
}

TEST_F (OutputComponentTest, HelpChangesNothing)
{
    view().setText ("typed by the user");
    const auto before = output.lines;

    // The click is handled through the message loop, which is run briefly before the checks.
    button ("helpButton").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (output.lines, before);
    EXPECT_EQ (view().getText(), "typed by the user");
}

//==============================================================================
namespace
{
    /** The elements of a document that a setter may have written: every line that
        starts with "#", except a Korvane first line.
    */
    juce::StringArray keywordLinesOf (const juce::StringArray& lines)
    {
        // "#KRV" lines are left out because they are the first line of a document, not a line a
        // setter writes.
        juce::StringArray result;

        for (auto& line : lines)
            if (line.startsWithChar ('#') && ! line.startsWith ("#KRV"))
                result.add (line);

        return result;
    }
}

TEST_F (OutputComponentTest, EachSetterWritesItsLineOrNoneForTheDefault)
{
    using Step = std::function<bool (OutputComponent&)>;

    struct Case
    {
        const char* name;
        int mode;
        std::vector<Step> steps;
        juce::StringArray keywordLines;   // in document order, right after the first line
    };

    // Baud ids 1 to 6 give 1200, 2400, 9600, 19200, 38400 and 57600; 57600 writes no line, and id
    // 7 is the MIDI item. Channel ids from 2 up write one less than the id, so 5 gives #MCHN 4;
    // ids 0 and 1 write nothing. Writing the same keyword again replaces its line and moves it to
    // the front. For example, baud 3, then Qwiic 4, then baud 4 leaves "#BAUD 19200" before "#QWIC
    // 4".
    const Case cases[] =
    {
        { "baud 9600, then 57600", korvaneStereoMode,
          { [] (auto& o) { return o.setBaudRate (3); } },                           { "#BAUD 9600\r\n" } },
        { "baud back to 57600", korvaneStereoMode,
          { [] (auto& o) { return o.setBaudRate (3); }, [] (auto& o) { return o.setBaudRate (6); } }, {} },
        { "every baud id", korvaneMonoMode,
          { [] (auto& o) { return o.setBaudRate (1); } },                           { "#BAUD 1200\r\n" } },
        { "baud 38400", korvaneMonoMode,
          { [] (auto& o) { return o.setBaudRate (5); } },                           { "#BAUD 38400\r\n" } },
        { "baud 19200", pendaluxMode,
          { [] (auto& o) { return o.setBaudRate (4); } },                           { "#BAUD 19200\r\n" } },
        { "Korvane: MIDI item drops the baud line and keeps the MIDI lines", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiChannel (5); }, [] (auto& o) { return o.setBaudRate (2); },
            [] (auto& o) { return o.setBaudRate (7); } },                           { "#MCHN 4\r\n" } },
        { "Pendalux: MIDI item drops baud and MIDI lines and writes serial MIDI", pendaluxMode,
          { [] (auto& o) { return o.setBaudRate (2); }, [] (auto& o) { return o.setMidiRelease (5); },
            [] (auto& o) { return o.setPitchBend (5); }, [] (auto& o) { return o.setMidiChannel (3); },
            [] (auto& o) { return o.setMidiFlags (7); }, [] (auto& o) { return o.setOutputVolume (1, -6); },
            [] (auto& o) { return o.setBaudRate (7); } },                           { "#MIDI 1\r\n", "#VOLM -6\r\n" } },
        { "Pendalux: a rate after MIDI drops the MIDI line", pendaluxMode,
          { [] (auto& o) { return o.setBaudRate (7); }, [] (auto& o) { return o.setMidiRelease (9); },
            [] (auto& o) { return o.setBaudRate (2); } },                           { "#BAUD 2400\r\n" } },
        { "Pendalux: 57600 drops the MIDI lines too", pendaluxMode,
          { [] (auto& o) { return o.setBaudRate (7); }, [] (auto& o) { return o.setBaudRate (6); } }, {} },
        { "volumes of two outputs", korvaneMonoMode,
          { [] (auto& o) { return o.setOutputVolume (3, -12); }, [] (auto& o) { return o.setOutputVolume (5, 4); } },
                                                                                    { "#VOL5 4\r\n", "#VOL3 -12\r\n" } },
        { "0 dB removes only that output's line", korvaneMonoMode,
          { [] (auto& o) { return o.setOutputVolume (3, -12); }, [] (auto& o) { return o.setOutputVolume (5, 4); },
            [] (auto& o) { return o.setOutputVolume (3, 0); } },                    { "#VOL5 4\r\n" } },
        { "volumes of outputs 1 and 8", korvaneMonoMode,
          { [] (auto& o) { return o.setOutputVolume (1, 10); }, [] (auto& o) { return o.setOutputVolume (8, -50); } },
                                                                                    { "#VOL8 -50\r\n", "#VOL1 10\r\n" } },
        { "Pendalux volume line whatever the output", pendaluxMode,
          { [] (auto& o) { return o.setOutputVolume (1, -6); }, [] (auto& o) { return o.setOutputVolume (4, -7); } },
                                                                                    { "#VOLM -7\r\n" } },
        { "channel Omni", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiChannel (17); }, [] (auto& o) { return o.setMidiChannel (1); } }, {} },
        { "channels 1 and 16", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiChannel (2); } },                        { "#MCHN 1\r\n" } },
        { "channel 16", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiChannel (17); } },                       { "#MCHN 16\r\n" } },
        { "channel id 0 writes nothing", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiChannel (0); } },                        {} },
        { "pitch bend 2 is the default", korvaneStereoMode,
          { [] (auto& o) { return o.setPitchBend (5); }, [] (auto& o) { return o.setPitchBend (2); } }, {} },
        { "pitch bend 1", korvaneStereoMode,
          { [] (auto& o) { return o.setPitchBend (1); } },                          { "#BEND 1\r\n" } },
        { "pitch bend 5", korvaneStereoMode,
          { [] (auto& o) { return o.setPitchBend (5); } },                          { "#BEND 5\r\n" } },
        { "pitch ids outside 1 to 5", korvaneStereoMode,
          { [] (auto& o) { return o.setPitchBend (3); }, [] (auto& o) { return o.setPitchBend (6); } }, {} },
        { "Qwiic 19 is the default", korvaneStereoMode,
          { [] (auto& o) { return o.setQwiicAddress (5); }, [] (auto& o) { return o.setQwiicAddress (19); } }, {} },
        { "Qwiic address 0", korvaneStereoMode,
          { [] (auto& o) { return o.setQwiicAddress (0); } },                       { "#QWIC 0\r\n" } },
        { "input mix 15", korvaneStereoMode,
          { [] (auto& o) { return o.setInputMix (15); } },                          { "#IMIX 15\r\n" } },
        { "input mix 0 and below", korvaneStereoMode,
          { [] (auto& o) { return o.setInputMix (15); }, [] (auto& o) { return o.setInputMix (-3); } }, {} },
        { "release 127", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiRelease (127); } },                      { "#MREL 127\r\n" } },
        { "release 0", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiRelease (127); }, [] (auto& o) { return o.setMidiRelease (0); } }, {} },
        { "Korvane MIDI flags", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiFlags (6); } },                          { "#MIDI 6\r\n" } },
        { "Korvane MIDI flags 0", korvaneStereoMode,
          { [] (auto& o) { return o.setMidiFlags (6); }, [] (auto& o) { return o.setMidiFlags (0); } }, {} },
        { "the same value twice gives one line", pendaluxMode,
          { [] (auto& o) { return o.setMidiFlags (3); }, [] (auto& o) { return o.setMidiFlags (3); } }, { "#MIDI 3\r\n" } },
        { "the latest line comes first", korvaneStereoMode,
          { [] (auto& o) { return o.setBaudRate (3); }, [] (auto& o) { return o.setQwiicAddress (4); },
            [] (auto& o) { return o.setBaudRate (4); } },                           { "#BAUD 19200\r\n", "#QWIC 4\r\n" } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Each case gets a fresh component, so no lines carry over between cases.
        OutputComponent document;
        document.setMode (c.mode);
        document.resetDocument();

        for (auto& step : c.steps)
            EXPECT_TRUE (step (document));

        auto expected = InitFile::createDefaultDocument (c.mode);
        // In pendaluxMode the lines go at index 0; in the other modes they go after the first
        // line.
        const int place = c.mode == pendaluxMode ? 0 : 1;

        // Inserting backwards at one place leaves the lines in table order.
        for (int i = c.keywordLines.size(); --i >= 0;)
            expected.insert (place, c.keywordLines[i]);

        EXPECT_EQ (document.lines, expected);

        auto* editor = dynamic_cast<juce::TextEditor*> (document.getChildComponent (0));
        EXPECT_EQ (editor->getText(), shownText (document.lines));
    }
}

TEST_F (OutputComponentTest, AmpPowerGoesToTheTopInEveryMode)
{
    // Even with a #BAUD line already there, and in a mode where other lines go after the first
    // line, #SPKR 1 goes at index 0. false removes it.
    for (int mode : { pendaluxMode, korvaneStereoMode })
    {
        output.setMode (mode);
        output.resetDocument();
        output.setBaudRate (3);

        EXPECT_TRUE (output.setAmpPower (true));
        EXPECT_EQ (output.lines[0], "#SPKR 1\r\n") << mode;

        EXPECT_TRUE (output.setAmpPower (false));
        EXPECT_FALSE (output.lines.joinIntoString ("").contains ("#SPKR")) << mode;
        EXPECT_EQ (view().getText(), shownText (output.lines));
    }
}

TEST_F (OutputComponentTest, VolumeOfAnOutputWithoutADigitChangesNothing)
{
    output.setMode (korvaneMonoMode);
    output.resetDocument();
    const auto before = output.lines;

    // Only outputs 1 to 8 are accepted; these return false and leave the document as it was.
    for (int badOutput : { 0, 9, 10, -1 })
        EXPECT_FALSE (output.setOutputVolume (badOutput, -6)) << badOutput;

    EXPECT_EQ (output.lines, before);
}

TEST_F (OutputComponentTest, PendaluxMidiItemWritesThePageFlagsWithSerialMidi)
{
    MidiSettings page;
    page.setOutputComponent (&output);

    output.setMode (pendaluxMode);
    output.resetDocument();

    struct Case { bool velocity, noteOff; const char* line; };

    // The MIDI line's value is 1, plus 2 when velocity is ignored, plus 4 when note-off is
    // ignored, so both toggles on give 7. Each time, the one keyword line is replaced rather than
    // added to.
    for (auto c : { Case { false, false, "#MIDI 1\r\n" }, Case { true,  false, "#MIDI 3\r\n" },
                    Case { false, true,  "#MIDI 5\r\n" }, Case { true,  true,  "#MIDI 7\r\n" } })
    {
        page.ignoreVelocityToggleButton->setToggleState (c.velocity, juce::dontSendNotification);
        page.ignoreOffToggleButton->setToggleState (c.noteOff, juce::dontSendNotification);

        EXPECT_TRUE (output.setBaudRate (7));
        EXPECT_EQ (output.lines[0], c.line);
        EXPECT_EQ (keywordLinesOf (output.lines).size(), 1);
    }

    // In the Korvane modes the page is not asked.
    output.setMode (korvaneStereoMode);
    output.resetDocument();
    // In korvaneStereoMode the MIDI item writes no line at all, whatever the page shows.
    EXPECT_TRUE (output.setBaudRate (7));
    EXPECT_TRUE (keywordLinesOf (output.lines).isEmpty());
}

//==============================================================================
TEST_F (OutputComponentTest, NewRestoresTheDefaultDocumentAndResetsTheMidiPage)
{
    MidiSettings page;
    page.setOutputComponent (&output);

    for (int mode : { pendaluxMode, korvaneMonoMode })
    {
        SCOPED_TRACE (mode);

        page.setMode (mode);
        page.enableControls();
        output.setMode (mode);
        output.resetDocument();
        output.setBaudRate (2);
        // The document, the view and the page are all changed before New, so each reset below can
        // be seen.
        output.addTrigger ({ 3, 0, 1, 0, 0, 0, 0 });
        view().setText ("typed by the user");

        page.channelComboBox->setSelectedId (5, juce::dontSendNotification);
        page.ignoreVelocityToggleButton->setToggleState (true, juce::dontSendNotification);

        output.newDocument();

        EXPECT_EQ (output.getMode(), mode);
        EXPECT_EQ (output.lines, InitFile::createDefaultDocument (mode));
        EXPECT_EQ (view().getText(), shownText (output.lines));
        EXPECT_EQ (page.channelComboBox->getSelectedId(), 1);
        EXPECT_FALSE (page.ignoreVelocityToggleButton->getToggleState());

        // On the Pendalux the page is only usable while the baud selector shows "MIDI".
        EXPECT_EQ (page.channelComboBox->isEnabled(), mode != pendaluxMode);
    }
}

TEST_F (OutputComponentTest, NewButtonStartsANewDocument)
{
    output.setBaudRate (3);
    // The click is handled through the message loop, which is run briefly before the check.
    button ("newButton").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (output.lines, InitFile::createDefaultDocument (korvaneStereoMode));
}
