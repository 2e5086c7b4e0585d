/*
 * Drives the MIDI settings page through gtest, both alone and linked to an OutputComponent
 * document, and checks which document lines each user action writes. A fixture links one page to
 * one document and puts both into the same product mode. The tests then act as the user does:
 * clicking toggles, picking combo items, typing into or dragging the release slider. They compare
 * the document's lines with that product's default document, where MIDI lines go at index 0 in the
 * Pendalux mode and index 1 in the Korvane modes. Program-side setters are checked separately, for
 * how they clamp and for never writing to the document.
 */
#include <gtest/gtest.h>

#include "support/ComponentTesting.h"

#include <functional>
#include <set>

#include "pages/MidiSettings.h"
#include "document/OutputComponent.h"

namespace
{
    /** Picks an item as the user does from the pop-up list. */
    void choose (juce::ComboBox& comboBox, const juce::String& itemText)
    {
        // Matches on the displayed text, not the id, because ids are offset from the texts
        // (channel "16" has id 17). The synchronous notification makes the page's change handler
        // run before this returns, so the caller can check the document at once.
        for (int i = 0; i < comboBox.getNumItems(); ++i)
        {
            if (comboBox.getItemText (i) == itemText)
            {
                comboBox.setSelectedId (comboBox.getItemId (i), juce::sendNotificationSync);
                return;
            }
        }

        // FAIL records a fatal failure but returns only from this helper; the calling test carries
        // on.
        FAIL() << "no item " << itemText;
    }

    // The slider's text box is its first Label child. Returns null if the slider has none, which
    // callers assert against.
    juce::Label* findValueBox (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;

        return nullptr;
    }

    /** The document's elements that belong to a keyword. */
    juce::StringArray linesOf (const OutputComponent& document, const juce::String& keyword)
    {
        // Lines are matched by prefix, so "#M" also catches every "#MCHN", "#MREL" and "#MIDI"
        // line. Document order is kept in the result.
        juce::StringArray found;

        for (auto& line : document.lines)
            if (line.startsWith (keyword))
                found.add (line);

        return found;
    }

    //==============================================================================
    class MidiPageTest  : public ::testing::Test
    {
    protected:
        MidiPageTest()
        {
            // Linking here means every fixture test has the page writing to this document before
            // any mode is set.
            page.setOutputComponent (&document);
        }

        /** Both sides in a product mode, with the product's default document. */
        void useProduct (int mode)
        {
            document.setMode (mode);
            // The document is reset after its mode is set, so it holds that product's default
            // lines. The page then gets the same mode so both agree on where MIDI lines are
            // inserted.
            document.resetDocument();
            page.setMode (mode);
            page.enableControls();   // in Pendalux mode, what choosing "MIDI" on the baud selector does
        }

        /** The element at the insertion place of the current product. */
        juce::String lineAtInsertionPlace() const
        {
            return document.lines[document.getMode() == pendaluxMode ? 0 : 1];
        }

        std::vector<juce::Component*> allControls()
        {
            // The eight child controls, the three labels among them. numEnabled counts over
            // exactly this list.
            return { page.channelLabel.get(), page.channelComboBox.get(), page.pitchComboBox.get(),
                     page.pitchLabel.get(), page.releaseSlider.get(), page.releaseLabel.get(),
                     page.ignoreVelocityToggleButton.get(), page.ignoreOffToggleButton.get() };
        }

        int numEnabled()
        {
            int n = 0;

            for (auto* c : allControls())
                n += c->isEnabled() ? 1 : 0;

            return n;
        }

        OutputComponent document;
        MidiSettings page;
    };
}

//==============================================================================
TEST (MidiSettingsPage, IsBuiltWithItsControlsInCreationOrder)
{
    // A page fresh from construction with no document, showing its built-in defaults.
    MidiSettings page;

    struct Expected
    {
        juce::Component* component;
        const char* name;
        juce::Rectangle<int> bounds;
        const char* tooltip;
    };

    const Expected expected[] =
    {
        { page.channelLabel.get(),    "new label",         { 96, 56, 64, 24 },   "" },
        { page.channelComboBox.get(), "channel combo box", { 160, 56, 112, 24 },
          "This specifies the MIDI Channel number that the Pendalux or Korvane will respond to.\n\n"
          "When set to \"Omni\", all MIDI messages will be honored, regardless of channel number.\n" },
        { page.pitchComboBox.get(),   "pitch combo box",   { 440, 56, 70, 24 },
          "The number of semi-tones up and down covered by the MIDI Pitch Bend message." },
        { page.pitchLabel.get(),      "new label",         { 352, 52, 79, 32 },  "" },
        { page.releaseSlider.get(),   "release slider",    { 160, 112, 144, 24 },
          "This is the default release time, in milliseconds, for MIDI Note-Off events." },
        { page.releaseLabel.get(),    "new label",         { 64, 112, 96, 24 },  "" },
        { page.ignoreVelocityToggleButton.get(), "ignore velocity toggle button", { 128, 163, 136, 24 },
          "When checked, MIDI Note-On velocity will be ignored and audio will be played as if the volume is 127 (max)." },
        { page.ignoreOffToggleButton.get(), "ignore off toggle button", { 328, 163, 200, 24 },
          "When checked, MIDI Note-Off messages will be ignored." },
    };

    // Child indices follow creation order, so reordering how the page adds its children fails
    // here.
    ASSERT_EQ (page.getNumChildComponents(), juce::numElementsInArray (expected));

    for (int i = 0; i < juce::numElementsInArray (expected); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (page.getChildComponent (i), expected[i].component);
        EXPECT_EQ (expected[i].component->getName(), expected[i].name);
        EXPECT_EQ (expected[i].component->getBounds(), expected[i].bounds);
        EXPECT_TRUE (expected[i].component->isVisible());
        EXPECT_TRUE (expected[i].component->isEnabled());

        // Labels, combo boxes, sliders and buttons are all SettableTooltipClients in JUCE, so
        // every entry's tooltip is checked, the empty ones included.
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (expected[i].component))
        {
            EXPECT_EQ (client->getTooltip(), expected[i].tooltip);
        }
    }

    EXPECT_EQ (page.getWidth(), 600);
    EXPECT_EQ (page.getHeight(), 400);
    EXPECT_EQ (page.getMode(), korvaneStereoMode);
    EXPECT_EQ (page.getOutputComponent(), nullptr);

    EXPECT_EQ (page.channelLabel->getText(), "Channel");
    EXPECT_EQ (page.pitchLabel->getText(), "Pitch Bend\nSemitones");
    EXPECT_EQ (page.releaseLabel->getText(), "Release Time");
    EXPECT_EQ (page.ignoreVelocityToggleButton->getButtonText(), "Ignore Velocity");
    EXPECT_EQ (page.ignoreOffToggleButton->getButtonText(), "Ignore Note-Off Messages");

    for (auto* label : { page.channelLabel.get(), page.pitchLabel.get(), page.releaseLabel.get() })
    {
        SCOPED_TRACE (label->getText().toStdString());
        EXPECT_TRUE (isWindowLabel (*label));
        EXPECT_EQ (label->getAttachedComponent(), nullptr);
    }

    // Items: ids carry the meaning, texts are not translated.
    ASSERT_EQ (page.channelComboBox->getNumItems(), 17);
    // Omni is id 1, and channel n sits at index n with id n + 1; for example, "16" is at index 16
    // with id 17.
    EXPECT_EQ (page.channelComboBox->getItemText (0), "Omni");
    EXPECT_EQ (page.channelComboBox->getItemId (0), 1);

    for (int channel = 1; channel <= 16; ++channel)
    {
        EXPECT_EQ (page.channelComboBox->getItemText (channel), juce::String (channel));
        EXPECT_EQ (page.channelComboBox->getItemId (channel), channel + 1);
    }

    ASSERT_EQ (page.pitchComboBox->getNumItems(), 5);

    // Pitch-bend ids equal their semitone counts, 1 to 5, at indices 0 to 4.
    for (int id = 1; id <= 5; ++id)
    {
        EXPECT_EQ (page.pitchComboBox->getItemText (id - 1), juce::String (id));
        EXPECT_EQ (page.pitchComboBox->getItemId (id - 1), id);
    }

    for (auto* comboBox : { page.channelComboBox.get(), page.pitchComboBox.get() })
    {
        EXPECT_FALSE (comboBox->isTextEditable());
        EXPECT_EQ (comboBox->getJustificationType(), juce::Justification (juce::Justification::centredLeft));
        EXPECT_EQ (comboBox->getTextWhenNothingSelected(), "");
        EXPECT_EQ (comboBox->getTextWhenNoChoicesAvailable(), "(no choices)");
    }

    auto& slider = *page.releaseSlider;
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearBar);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_TRUE (slider.isTextBoxEditable());
    EXPECT_EQ (slider.getTextBoxWidth(), 80);
    EXPECT_EQ (slider.getTextBoxHeight(), 20);
    // A range of 0 to 127 in steps of 1 keeps the release time a whole number; for example, typing
    // 63.6 yields 64.
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 127.0);
    EXPECT_DOUBLE_EQ (slider.getInterval(), 1.0);

    // The reset state
    EXPECT_EQ (page.channelComboBox->getSelectedId(), 1);
    // Id 2 is the "2" semitone item, the default whose "#BEND" line is removed in the selector
    // test.
    EXPECT_EQ (page.pitchComboBox->getSelectedId(), 2);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0);
    EXPECT_FALSE (page.ignoreVelocityToggleButton->getToggleState());
    EXPECT_FALSE (page.ignoreOffToggleButton->getToggleState());
    EXPECT_EQ (page.getMidiFlags(), 0);
}

TEST (MidiSettingsPage, PaintsItsBackground)
{
    MidiSettings page;
    // The image starts cleared to transparent, so the colour found at two opposite corners can
    // only come from paint filling the whole 600 by 400 area.
    juce::Image image (juce::Image::ARGB, 600, 400, true);

    {
        juce::Graphics g (image);
        page.paint (g);
    }

    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xff323e44));
    EXPECT_EQ (image.getPixelAt (590, 390), juce::Colour (0xff323e44));
}

TEST (MidiSettingsPage, LinksTheDocumentBackToItself)
{
    // The document reads the page's toggles through its back link when the
    // Pendalux's baud selector is put on "MIDI".
    OutputComponent document;
    document.setMode (pendaluxMode);
    document.resetDocument();

    MidiSettings page;
    page.setOutputComponent (&document);
    EXPECT_EQ (page.getOutputComponent(), &document);

    page.setMidiFlags (ignoreVelocityFlag | ignoreNoteOffFlag);
    // Setting baud rate 7 makes the document read the page's flags through its back link. It adds
    // the serial bit to velocity (2) and note-off (4), so the line reads 1 + 2 + 4 = 7.
    document.setBaudRate (7);
    EXPECT_EQ (document.lines[0], "#MIDI 7\r\n");
}

TEST (MidiSettingsPage, IgnoresTheUserWhileItHasNoDocument)
{
    MidiSettings page;
    // Without a document, the controls still change the page's own state, so the click shows up in
    // getMidiFlags. The channel and slider changes must not reach for a missing document.
    clickToggle (*page.ignoreVelocityToggleButton);
    choose (*page.channelComboBox, "16");
    page.releaseSlider->setValue (40, juce::sendNotificationSync);
    EXPECT_EQ (page.getMidiFlags(), ignoreVelocityFlag);
}

//==============================================================================
TEST_F (MidiPageTest, TogglesWriteTheFlagsLineOfEachProduct)
{
    // expectedFlags holds the number on the "#MIDI" line after each of four clicks. The Pendalux
    // numbers carry the serial bit (1) from the baud line; for example, with both toggles on, 1 +
    // 2 + 4 = 7. In the Korvane modes, 0 means no "#MIDI" line at all.
    struct Case { int mode; int expectedFlags[4]; };

    // Velocity on, note-off on, velocity off, note-off off.
    const Case cases[] =
    {
        { pendaluxMode,      { 3, 7, 5, 1 } },
        { korvaneStereoMode, { 2, 6, 4, 0 } },
        { korvaneMonoMode,   { 2, 6, 4, 0 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        useProduct (c.mode);

        if (c.mode == pendaluxMode)
            document.setBaudRate (7);   // the "#MIDI 1" line that choosing "MIDI" writes

        // Each click's expectation is rebuilt from the untouched default document, so any leftover
        // or duplicated "#MIDI" line fails the comparison.
        const auto defaultDocument = InitFile::createDefaultDocument (c.mode);
        juce::Button* const clicks[] = { page.ignoreVelocityToggleButton.get(), page.ignoreOffToggleButton.get(),
                                         page.ignoreVelocityToggleButton.get(), page.ignoreOffToggleButton.get() };

        for (int i = 0; i < 4; ++i)
        {
            clickToggle (*clicks[i]);

            auto expected = defaultDocument;

            // In Pendalux the serial bit keeps the value at least 1, so its line never vanishes.
            // In Korvane, flags of 0 leave the default document as it is.
            if (c.expectedFlags[i] != 0)
                expected.insert (c.mode == pendaluxMode ? 0 : 1, "#MIDI " + juce::String (c.expectedFlags[i]) + "\r\n");

            EXPECT_EQ (document.lines, expected) << "after click " << i + 1;
            // getMidiFlags reports only the page's toggles, so the serial bit is masked off; for
            // example, 3 becomes 2.
            EXPECT_EQ (page.getMidiFlags(), c.expectedFlags[i] & ~serialMidiFlag);
        }
    }
}

TEST_F (MidiPageTest, SelectorsWriteTheChannelAndPitchBendLines)
{
    for (int mode : { pendaluxMode, korvaneStereoMode })
    {
        SCOPED_TRACE (mode);
        useProduct (mode);

        choose (*page.channelComboBox, "16");
        // Channel "16", with id 17, writes "#MCHN 16", so the line carries the id minus one.
        EXPECT_EQ (lineAtInsertionPlace(), "#MCHN 16\r\n");
        choose (*page.channelComboBox, "1");
        // Picking another channel replaces the line rather than adding a second one.
        EXPECT_EQ (linesOf (document, "#MCHN"), juce::StringArray ("#MCHN 1\r\n"));
        choose (*page.channelComboBox, "Omni");
        // Omni is the default, so choosing it removes the line instead of writing one.
        EXPECT_TRUE (linesOf (document, "#MCHN").isEmpty());

        choose (*page.pitchComboBox, "5");
        EXPECT_EQ (lineAtInsertionPlace(), "#BEND 5\r\n");
        choose (*page.pitchComboBox, "1");
        EXPECT_EQ (linesOf (document, "#BEND"), juce::StringArray ("#BEND 1\r\n"));
        choose (*page.pitchComboBox, "2");
        // Two semitones is the default and likewise leaves no "#BEND" line.
        EXPECT_TRUE (linesOf (document, "#BEND").isEmpty());

        // With both selectors back at their defaults, the document equals the default exactly, so
        // no other line was disturbed.
        EXPECT_EQ (document.lines, InitFile::createDefaultDocument (mode));
    }
}

TEST_F (MidiPageTest, ReleaseSliderWritesItsValueFromTheTextBox)
{
    useProduct (korvaneMonoMode);
    auto* valueBox = findValueBox (*page.releaseSlider);
    ASSERT_NE (valueBox, nullptr);

    struct Case { const char* typed; const char* expectedLine; };

    // The slider limits and rounds what is typed before the page sees it.
    const Case cases[] =
    {
        { "127",  "#MREL 127\r\n" },
        { "0",    nullptr },
        { "63.6", "#MREL 64\r\n" },
        { "300",  "#MREL 127\r\n" },
        { "-5",   nullptr },
        { "1",    "#MREL 1\r\n" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // Setting the label text with synchronous notification commits it as if typed. The slider
        // applies its range and interval before the page's listener sees the value: "300" clamps
        // to 127, "-5" clamps to 0 and "63.6" rounds to 64.
        valueBox->setText (c.typed, juce::sendNotificationSync);

        // A null expected line stands for value 0, for which the page removes "#MREL" rather than
        // writing "#MREL 0".
        if (c.expectedLine == nullptr)
        {
            EXPECT_TRUE (linesOf (document, "#MREL").isEmpty());
        }
        else
        {
            EXPECT_EQ (linesOf (document, "#MREL"), juce::StringArray (c.expectedLine));
            // In Korvane Mono the line sits at index 1.
            EXPECT_EQ (lineAtInsertionPlace(), c.expectedLine);
        }
    }
}

TEST_F (MidiPageTest, DraggingTheReleaseSliderRewritesTheLineAtEveryStep)
{
    useProduct (pendaluxMode);
    auto& slider = *page.releaseSlider;
    // One mouse source and one fixed down time make every synthesised event part of a single
    // press.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto downTime = juce::Time::getCurrentTime();

    // Builds a left-button event at x in slider coordinates, with y 12 being mid-height of the
    // 24-pixel bar. The dragged flag marks the drag events of that press.
    auto mouseAt = [&] (float x, bool dragged)
    {
        return juce::MouseEvent (source, { x, 12.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &slider, &slider, juce::Time::getCurrentTime(),
                                 { 0.0f, 12.0f }, downTime, 1, dragged);
    };

    slider.mouseDown (mouseAt (0.0f, false));

    std::set<int> valuesSeen;

    // Half-pixel steps across the 144-pixel bar give 289 positions, more than the 128 possible
    // values.
    for (float x = 0.0f; x <= (float) slider.getWidth(); x += 0.5f)
    {
        slider.mouseDrag (mouseAt (x, true));

        const auto value = slider.getValue();
        // Every intermediate value must be whole, because the line is written from its integer
        // part.
        ASSERT_EQ (value, std::round (value));
        valuesSeen.insert ((int) value);

        const auto expected = value == 0.0 ? juce::StringArray()
                                           : juce::StringArray ("#MREL " + juce::String ((int) value) + "\r\n");
        // The document is checked at every step, so the page must rewrite the line on each value
        // change, not only on mouse-up.
        ASSERT_EQ (linesOf (document, "#MREL"), expected) << "at x = " << x;
    }

    slider.mouseUp (mouseAt ((float) slider.getWidth(), true));

    // 128 distinct values means every value from 0 to 127 was reached.
    EXPECT_EQ (valuesSeen.size(), 128u);
    // With no baud line written in this Pendalux document, "#MREL" is at index 0.
    EXPECT_EQ (document.lines[0], "#MREL 127\r\n");
}

//==============================================================================
TEST_F (MidiPageTest, ModeAndEnablementFollowTheProduct)
{
    // Each step names the call, runs it on the fixture's page and gives how many of the eight
    // controls should then be enabled.
    struct Step { const char* what; std::function<void (MidiSettings&)> call; int expectedEnabled; };

    // In the Pendalux mode, setMode disables everything and only enableControls turns the controls
    // on. In the Korvane modes, setMode enables all eight and disableControls leaves them enabled.
    const Step steps[] =
    {
        { "setMode Pendalux",         [] (MidiSettings& p) { p.setMode (pendaluxMode); },      0 },
        { "enable in Pendalux",       [] (MidiSettings& p) { p.enableControls(); },            8 },
        { "disable in Pendalux",      [] (MidiSettings& p) { p.disableControls(); },           0 },
        { "setMode Korvane Stereo",   [] (MidiSettings& p) { p.setMode (korvaneStereoMode); }, 8 },
        { "disable in Korvane",       [] (MidiSettings& p) { p.disableControls(); },           8 },
        { "setMode Pendalux again",   [] (MidiSettings& p) { p.setMode (pendaluxMode); },      0 },
        { "setMode Korvane Mono",     [] (MidiSettings& p) { p.setMode (korvaneMonoMode); },   8 },
        { "disable in Korvane Mono",  [] (MidiSettings& p) { p.disableControls(); },           8 },
        { "setMode Pendalux, enable", [] (MidiSettings& p) { p.setMode (pendaluxMode); p.enableControls(); }, 8 },
        { "setMode Korvane, enable",  [] (MidiSettings& p) { p.setMode (korvaneStereoMode); p.enableControls(); }, 8 },
    };

    for (auto& step : steps)
    {
        // Steps run in order on one page, so each count depends on the state the earlier steps
        // left.
        step.call (page);
        EXPECT_EQ (numEnabled(), step.expectedEnabled) << step.what;
    }

    // The last step left Korvane with all eight enabled; switching to Pendalux must disable every
    // one again.
    page.setMode (pendaluxMode);
    EXPECT_EQ (page.getMode(), pendaluxMode);

    for (auto* c : allControls())
        EXPECT_FALSE (c->isEnabled()) << c->getName();   // the three labels included
}

TEST_F (MidiPageTest, ValueSettersKeepToTheirBounds)
{
    struct Case { int value; int expectedId; };

    // Starts at a channel other than Omni so the first case, 0, shows a real change to id 1.
    page.selectChannel (5);
    // A channel value v maps to id v + 1, capped at 17; -1 gives id 0, which deselects the box.
    // The setter returns true even when it clamps.
    const Case channels[] = { { 0, 1 }, { 16, 17 }, { 17, 17 }, { 1000, 17 }, { 3, 4 }, { -1, 0 } };

    for (auto& c : channels)
    {
        EXPECT_TRUE (page.selectChannel (c.value));
        EXPECT_EQ (page.channelComboBox->getSelectedId(), c.expectedId) << "channel " << c.value;
    }

    // Pitch values 1 to 5 are kept, 6 gives id 5, 99 gives id 1 and 0 deselects, as listed.
    const Case pitches[] = { { 5, 5 }, { 6, 5 }, { 1, 1 }, { 99, 1 }, { 0, 0 } };

    for (auto& c : pitches)
    {
        EXPECT_TRUE (page.selectPitchBendId (c.value));
        EXPECT_EQ (page.pitchComboBox->getSelectedId(), c.expectedId) << "pitch " << c.value;
    }

    // Release times are clamped to 0..127; for example, 200 becomes 127 and -3 becomes 0.
    const Case releases[] = { { 127, 127 }, { 200, 127 }, { 64, 64 }, { -3, 0 }, { 0, 0 } };

    for (auto& c : releases)
    {
        EXPECT_TRUE (page.setReleaseTime (c.value));
        EXPECT_DOUBLE_EQ (page.releaseSlider->getValue(), c.expectedId) << "release " << c.value;
    }

    struct FlagsCase { int flags; bool velocity; bool noteOff; };
    // Only bits 2 (velocity) and 4 (note-off) reach the toggles; bits 1 and 8 are dropped, and -1,
    // with all bits set, turns both on.
    const FlagsCase flags[] = { { 6, true, true }, { 0, false, false }, { 2, true, false }, { 4, false, true },
                                { 7, true, true }, { 1, false, false }, { 8, false, false }, { -1, true, true } };

    for (auto& c : flags)
    {
        EXPECT_TRUE (page.setMidiFlags (c.flags));
        EXPECT_EQ (page.ignoreVelocityToggleButton->getToggleState(), c.velocity) << "flags " << c.flags;
        EXPECT_EQ (page.ignoreOffToggleButton->getToggleState(), c.noteOff) << "flags " << c.flags;
        // getMidiFlags rebuilds the number from the two toggles alone; for example, 7 reads back
        // as 6 and 8 reads back as 0.
        EXPECT_EQ (page.getMidiFlags(), (c.velocity ? 2 : 0) + (c.noteOff ? 4 : 0));
    }
}

TEST_F (MidiPageTest, ProgramChangesNeverTouchTheDocument)
{
    for (int mode : { pendaluxMode, korvaneStereoMode })
    {
        SCOPED_TRACE (mode);
        useProduct (mode);

        // A document with every MIDI line, written by the user.
        clickToggle (*page.ignoreVelocityToggleButton);
        choose (*page.channelComboBox, "9");
        choose (*page.pitchComboBox, "4");
        page.releaseSlider->setValue (33, juce::sendNotificationSync);
        const auto before = document.lines;
        // "#M" matches the "#MIDI", "#MCHN" and "#MREL" lines and "#BEND" adds one more, so all
        // four MIDI lines exist before the program-side calls.
        ASSERT_EQ (linesOf (document, "#M").size() + linesOf (document, "#BEND").size(), 4);

        // These program-side setters, enable and disable calls and mode changes all move the
        // controls, but none may write to the document.
        page.resetControls();
        page.setMidiFlags (6);
        page.selectChannel (16);
        page.selectChannel (0);
        page.selectPitchBendId (5);
        page.selectPitchBendId (0);
        page.setReleaseTime (127);
        page.setReleaseTime (500);
        page.disableControls();
        page.enableControls();
        page.setMode (korvaneMonoMode);
        page.setMode (pendaluxMode);
        page.setMode (mode);
        page.resetControls();

        // Nothing may arrive later from the message loop either.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (document.lines, before);

        // After the final resetControls the page is back at its construction defaults while the
        // document keeps the user's lines, so page and document are allowed to disagree.
        EXPECT_EQ (page.channelComboBox->getSelectedId(), 1);
        EXPECT_EQ (page.pitchComboBox->getSelectedId(), 2);
        EXPECT_DOUBLE_EQ (page.releaseSlider->getValue(), 0.0);
        EXPECT_EQ (page.getMidiFlags(), 0);
    }
}
