/*
 * Tests the TriggerSettings page, which edits one trigger at a time through combo boxes, toggles,
 * a volume slider and two track-range editors, writes it into a linked OutputComponent document
 * and sends it to a board through a Communicator. The helpers act as a user would, checking that a
 * control is enabled before picking, clicking, toggling or typing. Page links a page to a document
 * and applies one product mode to both, the way the main panel does. Most tests read the five
 * buttons as an "E"/"D" string and compare document lines. The board tests open a Communicator on
 * a FakeBoard and check the exact frame the Test button sends.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pages/TriggerSettings.h"
#include "document/OutputComponent.h"
#include "serial/Communicator.h"
#include "support/AlertDriver.h"
#include "support/FakeBoard.h"

namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** Picks an item as the user does from the pop-up list. */
    void choose (juce::ComboBox& comboBox, int itemId)
    {
        // An ASSERT inside a helper returns only from the helper: on a disabled box or item the
        // pick is skipped and a failure recorded, while the calling test carries on.
        ASSERT_TRUE (comboBox.isEnabled()) << comboBox.getName();
        ASSERT_TRUE (comboBox.isItemEnabled (itemId)) << comboBox.getName() << " item " << itemId;
        // With sendNotificationSync the listeners, the page among them, react before this returns,
        // so the next line of the test already sees the result.
        comboBox.setSelectedId (itemId, juce::sendNotificationSync);
    }

    /** Clicks a button as the user does: only an enabled button can be clicked. */
    void click (TriggerSettings& page, juce::Button& button)
    {
        ASSERT_TRUE (button.isEnabled()) << button.getName();
        // Calls the page's handler directly rather than the button's own click, so only the page's
        // reaction is exercised.
        page.buttonClicked (&button);
    }

    /** Switches a toggle as the user does; its click reaches the page. */
    void setToggle (juce::Button& toggle, bool on)
    {
        ASSERT_TRUE (toggle.isEnabled()) << toggle.getName();
        // Synchronous, so the page's handling is done before the caller's next check.
        toggle.setToggleState (on, juce::sendNotificationSync);
    }

    /** Types into a range editor as the user does, replacing what it held. */
    void typeInto (juce::TextEditor& editor, const juce::String& text)
    {
        ASSERT_TRUE (editor.isEnabled()) << editor.getName();
        // Select all, then insert, so the new text replaces the old and passes through the
        // editor's input filter as typed text would.
        editor.selectAll();
        editor.insertTextAtCaret (text);
    }

    // The "#TRIG" lines in document order, so tests can compare triggers without the header or
    // banner.
    juce::StringArray triggerLines (const OutputComponent& document)
    {
        juce::StringArray found;

        for (auto& line : document.lines)
            if (line.startsWith ("#TRIG"))
                found.add (line);

        return found;
    }

    /** The five buttons' states in the order Add, Update, Delete, Copy, Test: E or D. */
    juce::String buttonStates (const TriggerSettings& page)
    {
        // A page with only Add enabled gives "EDDDD".
        juce::String states;

        for (auto* button : { page.addButton.get(), page.updateButton.get(), page.deleteButton.get(),
                              page.copyButton.get(), page.testButton.get() })
            states << (button->isEnabled() ? "E" : "D");

        return states;
    }

    // The reverse of buttonStates: states needs at least five characters; 'E' enables its button
    // and any other character disables it.
    void setButtonStates (TriggerSettings& page, const juce::String& states)
    {
        int i = 0;

        for (auto* button : { page.addButton.get(), page.updateButton.get(), page.deleteButton.get(),
                              page.copyButton.get(), page.testButton.get() })
            button->setEnabled (states[i++] == 'E');
    }

    // The arguments run number, flags, function, volume, output, then low and high tracks, which
    // default to 0.
    TriggerInfo makeTrigger (int number, int flags, int function, int volume, int output, int low = 0, int high = 0)
    {
        TriggerInfo info;
        info.triggerNumber = number;
        info.flags = (uint8_t) flags;
        info.function = function;
        info.volume = volume;
        info.output = output;
        info.lowTrack = low;
        info.highTrack = high;
        return info;
    }

    //==============================================================================
    /** A page linked to a document, both set up for one product as the main panel does it. */
    struct Page
    {
        // The page is linked first, so the mode change and reset below already reach a page that
        // has its document.
        explicit Page (int mode = korvaneStereoMode)
        {
            page.setOutputComponent (&document);
            useProduct (mode);
        }

        // The document gets its mode and default lines before the page is told the mode and reset.
        // Tests call this again to switch products midway.
        void useProduct (int mode)
        {
            document.setMode (mode);
            document.resetDocument();
            page.setMode (mode);
            page.resetControls();
        }

        void pickTrigger (int number)   { choose (*page.triggerComboBox, number); }

        /** An entry written straight into the document, as an opened file would hold it. */
        void store (const TriggerInfo& info)
        {
            // The ASSERT ends only this helper, so a refused add is recorded while the test goes
            // on.
            ASSERT_TRUE (document.addTrigger (info));
        }

        // document is declared before page, so it is built first and destroyed last, outliving the
        // page that points at it.
        OutputComponent document;
        TriggerSettings page;
    };

    class TriggerPageTest  : public ::testing::Test
    {
    protected:
        Page fixture;
        // References into fixture, so test bodies can use page and document directly.
        TriggerSettings& page = fixture.page;
        OutputComponent& document = fixture.document;
    };
}


//==============================================================================
TEST_F (TriggerPageTest, ConstructionLeavesTriggerOneWithTheDefaultOptions)
{
    // The children in creation order, which is also their stacking order.
    const juce::StringArray expectedNames {
        "trigger combo box", "interface combo box", "type combo box", "function combo box",
        "invert toggle button", "retrigger toggle button", "poly toggle button", "loop toggle button",
        "lock toggle button", "trigger volume slider", "output combo box", "reset button", "add button",
        "low text editor", "high text editor", "new label", "new label", "new label", "new label",
        "new label", "new label", "new label", "out label", "update button", "delete button",
        "copy button", "test button" };

    // Child order is creation order, so this list must match expectedNames item for item.
    juce::StringArray names;

    for (auto* child : page.getChildren())
        names.add (child->getName());

    EXPECT_EQ (names, expectedNames);
    // Indexes 0 and 26 tie the first and last of the 27 children to their members.
    EXPECT_EQ (page.getChildComponent (0), page.triggerComboBox.get());
    EXPECT_EQ (page.getChildComponent (26), page.testButton.get());

    // Renders a box's items as "id=text" joined by commas, so both ids and labels are checked.
    auto itemsOf = [] (const juce::ComboBox& box)
    {
        juce::StringArray items;

        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (juce::String (box.getItemId (i)) + "=" + box.getItemText (i));

        return items.joinIntoString (",");
    };

    // Trigger ids equal trigger numbers 1 to 16.
    EXPECT_EQ (itemsOf (*page.triggerComboBox), "1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9,10=10,11=11,12=12,13=13,14=14,15=15,16=16");
    EXPECT_EQ (itemsOf (*page.interfaceComboBox), "1=Contact Closure,2=Active");
    EXPECT_EQ (itemsOf (*page.typeComboBox), "1=Edge,2=Level,3=Latch");
    EXPECT_EQ (itemsOf (*page.functionComboBox), "1=Normal,2=Next,3=Previous,4=Random,5=Pause,6=Resume,7=Stop,8=Volume Up,"
                                                 "9=Volume Dn,10=MIDI Bank Up,11=MIDI Bank Dn,12=Trig Bank Up,13=Trig Bank Dn,14=Synced Set");
    // Output item 9 is "All"; items 1 to 8 are single outputs.
    EXPECT_EQ (itemsOf (*page.outputComboBox), "1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=All");

    // A page straight from its constructor, before the main panel applies a mode.
    TriggerSettings fresh;

    // Before any mode is applied, outputs 1 to 8 can be chosen but All cannot.
    for (int id = 1; id <= 8; ++id)
        EXPECT_TRUE (fresh.outputComboBox->isItemEnabled (id)) << id;

    EXPECT_FALSE (fresh.outputComboBox->isItemEnabled (9));

    // The defaults: Korvane stereo, no serial link, no document and no communicator.
    EXPECT_EQ (fresh.mode, korvaneStereoMode);
    EXPECT_FALSE (fresh.serialActive);
    EXPECT_EQ (fresh.outputComponent, nullptr);
    EXPECT_EQ (fresh.communicator, nullptr);

    EXPECT_EQ (fresh.triggerComboBox->getSelectedId(), 1);
    EXPECT_EQ (fresh.interfaceComboBox->getText(), "Contact Closure");
    EXPECT_EQ (fresh.typeComboBox->getText(), "Edge");
    EXPECT_EQ (fresh.functionComboBox->getText(), "Normal");
    EXPECT_EQ (fresh.outputComboBox->getText(), "1");
    EXPECT_FALSE (fresh.invertToggleButton->getToggleState());
    EXPECT_TRUE (fresh.retriggerToggleButton->getToggleState());
    EXPECT_TRUE (fresh.polyToggleButton->getToggleState());
    EXPECT_FALSE (fresh.loopToggleButton->getToggleState());
    EXPECT_FALSE (fresh.lockToggleButton->getToggleState());
    EXPECT_EQ (fresh.triggerVolumeSlider->getValue(), 0.0);
    EXPECT_EQ (fresh.lowTextEditor->getText(), "");
    EXPECT_EQ (fresh.highTextEditor->getText(), "");

    // The range editors and their labels start disabled, as Normal's rule has them.
    for (auto* c : { (juce::Component*) fresh.lowTextEditor.get(), (juce::Component*) fresh.highTextEditor.get(),
                     (juce::Component*) fresh.trackRangeLabel.get(), (juce::Component*) fresh.toLabel.get() })
        EXPECT_FALSE (c->isEnabled()) << c->getName();

    for (auto* c : { (juce::Component*) fresh.typeComboBox.get(), (juce::Component*) fresh.triggerVolumeSlider.get(),
                     (juce::Component*) fresh.triggerVolumeLabel.get(), (juce::Component*) fresh.outputComboBox.get(),
                     (juce::Component*) fresh.outLabel.get(), (juce::Component*) fresh.invertToggleButton.get(),
                     (juce::Component*) fresh.retriggerToggleButton.get(), (juce::Component*) fresh.polyToggleButton.get(),
                     (juce::Component*) fresh.loopToggleButton.get(), (juce::Component*) fresh.lockToggleButton.get(),
                     (juce::Component*) fresh.resetButton.get() })
        EXPECT_TRUE (c->isEnabled()) << c->getName();

    // On a fresh page only Add is enabled.
    EXPECT_EQ (buttonStates (fresh), "EDDDD");
    // The caption reads "Stereo Output" even though all eight single outputs are still offered.
    EXPECT_EQ (fresh.outLabel->getText(), "Stereo Output");

    // The slider as the volume in dB, the page at its fixed size.
    EXPECT_EQ (fresh.triggerVolumeSlider->getMinimum(), -20.0);
    EXPECT_EQ (fresh.triggerVolumeSlider->getMaximum(), 10.0);
    EXPECT_EQ (fresh.triggerVolumeSlider->getInterval(), 1.0);
    EXPECT_EQ (fresh.getWidth(), 600);
    EXPECT_EQ (fresh.getHeight(), 400);

    // Bounds do not follow the size: after 900 by 700 the Test button still ends at x 600 (520 +
    // 80) and the output box at 598 (512 + 86), as in the 600 by 400 layout.
    fresh.setSize (900, 700);
    EXPECT_EQ (fresh.testButton->getBounds(), juce::Rectangle<int> (520, 232, 80, 24));
    EXPECT_EQ (fresh.outputComboBox->getBounds(), juce::Rectangle<int> (512, 172, 86, 24));
}

TEST_F (TriggerPageTest, RangeEditorsTakeAtMostFourDigits)
{
    // A ranged function enables the editors, which typeInto needs.
    choose (*page.functionComboBox, nextFunction);

    for (auto* editor : { page.lowTextEditor.get(), page.highTextEditor.get() })
    {
        // Only digits pass, at most four: "1a2-3 4.5" keeps 1, 2, 3 and 4 and drops the 5 as a
        // fifth digit.
        typeInto (*editor, "1a2-3 4.5");
        EXPECT_EQ (editor->getText(), "1234") << editor->getName();

        editor->moveCaretToEnd();
        // A fifth digit typed at the end is refused.
        editor->insertTextAtCaret ("9");
        EXPECT_EQ (editor->getText(), "1234");

        // Replacing the text with a letter leaves the editor empty.
        typeInto (*editor, "x");
        EXPECT_EQ (editor->getText(), "");

        // 9999 fits in four digits though it lies above 4096: the editor limits length and
        // characters only.
        typeInto (*editor, "9999");
        EXPECT_EQ (editor->getText(), "9999");
    }
}

//==============================================================================
TEST_F (TriggerPageTest, EnableRulesFollowTheFunctionAndType)
{
    fixture.useProduct (korvaneMonoMode);   // every function can be chosen

    // Columns: range editors, "Track Range"/"to", Re-Trigger, Loop, Polyphonic, type combo,
    // volume slider and label, output combo and caption, Lock Voice. T: enabled unless Level.
    const std::vector<std::pair<int, const char*>> rules {
        { normalFunction,          "DDTTEEEEE" },
        { nextFunction,            "EETTEEEEE" },
        { previousFunction,        "EETTEEEEE" },
        { randomFunction,          "EETTEEEEE" },
        { pauseFunction,           "EEDDDEDDD" },
        { resumeFunction,          "EEDDDEDDD" },
        { stopFunction,            "EDDDDEDDD" },
        { volumeUpFunction,        "DDDDDDDED" },
        { volumeDownFunction,      "DDDDDDDED" },
        { midiBankUpFunction,      "DDDDDDDDD" },
        { midiBankDownFunction,    "DDDDDDDDD" },
        { triggerBankUpFunction,   "DDDDDDDDD" },
        { triggerBankDownFunction, "DDDDDDDDD" },
        { syncedSetFunction,       "EETTEEEEE" } };

    // Reads each column's enable state as E or D. A mixed column is reported by the name of the
    // control that differs, so a rule cannot pass with a label out of step with its control.
    auto enableStates = [this]
    {
        const std::vector<std::vector<juce::Component*>> columns {
            { page.lowTextEditor.get(), page.highTextEditor.get() },
            { page.trackRangeLabel.get(), page.toLabel.get() },
            { page.retriggerToggleButton.get() },
            { page.loopToggleButton.get() },
            { page.polyToggleButton.get() },
            { page.typeComboBox.get() },
            { page.triggerVolumeSlider.get(), page.triggerVolumeLabel.get() },
            { page.outputComboBox.get(), page.outLabel.get() },
            { page.lockToggleButton.get() } };

        juce::String states;

        for (auto& column : columns)
        {
            const bool enabled = column.front()->isEnabled();

            for (auto* c : column)
                if (c->isEnabled() != enabled)
                    return juce::String ("mixed in ") + c->getName();

            states << (enabled ? "E" : "D");
        }

        return states;
    };

    // Controls that no function or type change may disable.
    const juce::Array<juce::Component*> neverTouched {
        page.triggerComboBox.get(), page.interfaceComboBox.get(), page.functionComboBox.get(),
        page.invertToggleButton.get(), page.triggerLabel.get(), page.interfaceLabel.get(),
        page.typeLabel.get(), page.functionLabel.get(), page.resetButton.get() };

    for (const auto& [function, rule] : rules)
    {
        // Type ids 1, 2 and 3 are Edge, Level and Latch as the type box lists them.
        for (int type : { 1, 2, 3 })
        {
            SCOPED_TRACE (testing::Message() << "function " << function << ", type " << type);
            // Reset first, so each pass starts from the default controls rather than the last
            // pass's.
            page.resetControls();
            // The type is picked before the function, so the check shows the function's rules
            // applied under that type.
            choose (*page.typeComboBox, type);
            choose (*page.functionComboBox, function);

            // For nextFunction under Level, "EETTEEEEE" becomes "EEDDEEEEE".
            EXPECT_EQ (enableStates(), juce::String (rule).replace ("T", type == 2 ? "D" : "E"));

            for (auto* c : neverTouched)
                EXPECT_TRUE (c->isEnabled()) << c->getName();

            // Picking a type or function never touches the buttons; with no entry for trigger 1,
            // only Add stays enabled.
            EXPECT_EQ (buttonStates (page), "EDDDD");
        }
    }

    // The rules follow a type change made under a function that allows it.
    page.resetControls();
    choose (*page.functionComboBox, randomFunction);
    choose (*page.typeComboBox, 2);
    // Switching to Level under Random disables Re-Trigger and Loop without the function being
    // picked again, and Latch enables them again.
    EXPECT_EQ (enableStates(), "EEDDEEEEE");
    choose (*page.typeComboBox, 3);
    EXPECT_EQ (enableStates(), "EEEEEEEEE");
}

TEST_F (TriggerPageTest, PickingAFunctionPresetsItsOptions)
{
    fixture.useProduct (korvaneMonoMode);

    struct Preset
    {
        int function;
        const char* low;
        const char* high;
        bool poly;
        bool retriggerForEdgeAndLatch;
    };

    // Next, Previous, Random, Pause, Resume and Stop preset tracks 1 to 16, Synced Set 1 to 8, and
    // the other functions empty the editors.
    const std::vector<Preset> presets {
        { normalFunction,          "",  "",   true,  true  },
        { nextFunction,            "1", "16", true,  true  },
        { previousFunction,        "1", "16", true,  true  },
        { randomFunction,          "1", "16", true,  true  },
        { pauseFunction,           "1", "16", false, false },
        { resumeFunction,          "1", "16", false, false },
        { stopFunction,            "1", "16", false, false },
        { volumeUpFunction,        "",  "",   false, false },
        { volumeDownFunction,      "",  "",   false, false },
        { midiBankUpFunction,      "",  "",   false, false },
        { midiBankDownFunction,    "",  "",   false, false },
        { triggerBankUpFunction,   "",  "",   false, false },
        { triggerBankDownFunction, "",  "",   false, false },
        { syncedSetFunction,       "1", "8",  true,  true  } };

    // Counts the notifications that the volume slider and the output selector send.
    struct NotificationCounter  : public juce::Slider::Listener,
                                  public juce::ComboBox::Listener
    {
        void sliderValueChanged (juce::Slider*) override      { ++count; }
        void comboBoxChanged (juce::ComboBox*) override       { ++count; }
        int count = 0;
    } counter;

    // Listening on both controls shows whether the preset's volume and output changes notify at
    // once or later.
    page.triggerVolumeSlider->addListener (&counter);
    page.outputComboBox->addListener (&counter);

    for (const auto& preset : presets)
    {
        for (int type : { 1, 2, 3 })
        {
            SCOPED_TRACE (testing::Message() << "function " << preset.function << ", type " << type);

            // Everything away from its default, as a user's earlier edits leave it.
            page.triggerComboBox->setSelectedId (4, juce::dontSendNotification);
            // The old function always differs from the one picked below, so the pick is a real
            // change; Normal is picked from Stop.
            page.functionComboBox->setSelectedId (preset.function == normalFunction ? stopFunction : normalFunction,
                                                  juce::dontSendNotification);
            page.typeComboBox->setSelectedId (type, juce::dontSendNotification);
            // The silent setters apply no enable rules, so they are applied here for the old
            // function and the chosen type.
            page.updateControlStates();
            page.interfaceComboBox->setSelectedId (2, juce::dontSendNotification);
            page.invertToggleButton->setToggleState (false, juce::dontSendNotification);
            page.polyToggleButton->setToggleState (! preset.poly, juce::dontSendNotification);
            page.retriggerToggleButton->setToggleState (! preset.retriggerForEdgeAndLatch, juce::dontSendNotification);
            page.loopToggleButton->setToggleState (true, juce::dontSendNotification);
            page.lockToggleButton->setToggleState (true, juce::dontSendNotification);
            page.triggerVolumeSlider->setValue (-7, juce::dontSendNotification);
            page.outputComboBox->setSelectedId (6, juce::dontSendNotification);
            page.lowTextEditor->setText ("5", false);
            page.highTextEditor->setText ("6", false);
            // Zeroed after the silent setup, so only notifications caused by the function pick are
            // counted.
            counter.count = 0;
            const auto documentBefore = document.lines;

            // Korvane mono enables every function, so choose can pick each preset.
            choose (*page.functionComboBox, preset.function);

            EXPECT_EQ (page.lowTextEditor->getText(), preset.low);
            EXPECT_EQ (page.highTextEditor->getText(), preset.high);
            EXPECT_EQ (page.polyToggleButton->getToggleState(), preset.poly);
            // Normal, the ranged playing functions and Synced Set switch Re-Trigger on, except
            // under Level, type 2, where it stays off.
            EXPECT_EQ (page.retriggerToggleButton->getToggleState(), preset.retriggerForEdgeAndLatch && type != 2);
            EXPECT_FALSE (page.loopToggleButton->getToggleState());
            EXPECT_FALSE (page.lockToggleButton->getToggleState());
            EXPECT_EQ (page.triggerVolumeSlider->getValue(), 0.0);
            EXPECT_EQ (page.outputComboBox->getSelectedId(), 1);
            // All (item 9) is offered only for the volume functions.
            EXPECT_EQ (page.outputComboBox->isItemEnabled (9),
                       preset.function == volumeUpFunction || preset.function == volumeDownFunction);

            // What the defaults leave alone.
            EXPECT_EQ (page.triggerComboBox->getSelectedId(), 4);
            EXPECT_EQ (page.interfaceComboBox->getSelectedId(), 2);
            EXPECT_FALSE (page.invertToggleButton->getToggleState());
            EXPECT_EQ (page.typeComboBox->getSelectedId(), type);

            // The volume and output changes notify later, and the page does nothing with them.
            EXPECT_EQ (counter.count, 0);
            // The count was still 0 right after the pick, so the controls are read before the late
            // notifications arrive.
            TriggerInfo before, after;
            ASSERT_TRUE (page.readControls (before));
            // The test goes on once two notifications have arrived, one from each control.
            runMessageLoopUntil ([&] { return counter.count >= 2; });
            EXPECT_EQ (counter.count, 2);
            ASSERT_TRUE (page.readControls (after));
            // Reading the controls before and after the late notifications gives the same line,
            // and the document is unchanged: the page acts on neither notification.
            EXPECT_EQ (juce::String (document.formatTriggerLine (after)), document.formatTriggerLine (before));
            EXPECT_EQ (document.lines, documentBefore);
        }
    }

    // The listeners are removed before counter goes out of scope with the test.
    page.triggerVolumeSlider->removeListener (&counter);
    page.outputComboBox->removeListener (&counter);
}

TEST_F (TriggerPageTest, AllOutputsIsOfferedOnAKorvaneUntilAFunctionOtherThanVolumeIsPicked)
{
    TriggerInfo info;

    for (int mode : { korvaneStereoMode, korvaneMonoMode })
    {
        SCOPED_TRACE (mode);
        fixture.useProduct (mode);

        // Right after a mode change "All" can be chosen.
        choose (*page.outputComboBox, 9);
        ASSERT_TRUE (page.readControls (info));
        // Output ids map to id − 1, so All, id 9, reads as 8.
        EXPECT_EQ (info.output, 8);

        // Volume functions keep All open; Next and MIDI Bank Up close it again.
        choose (*page.functionComboBox, volumeUpFunction);
        EXPECT_TRUE (page.outputComboBox->isItemEnabled (9));
        choose (*page.functionComboBox, nextFunction);
        EXPECT_FALSE (page.outputComboBox->isItemEnabled (9));
        choose (*page.functionComboBox, volumeDownFunction);
        EXPECT_TRUE (page.outputComboBox->isItemEnabled (9));
        choose (*page.functionComboBox, midiBankUpFunction);
        EXPECT_FALSE (page.outputComboBox->isItemEnabled (9));
    }

    // Pendalux never offers All, not even under a volume function.
    fixture.useProduct (pendaluxMode);
    EXPECT_FALSE (page.outputComboBox->isItemEnabled (9));
    choose (*page.functionComboBox, volumeUpFunction);
    EXPECT_FALSE (page.outputComboBox->isItemEnabled (9));
}

TEST_F (TriggerPageTest, InterfaceSwitchesInvertAndTypeSwitchesReTriggerAndLoop)
{
    // Picking Active switches Invert on; Contact Closure switches it off again.
    choose (*page.interfaceComboBox, 2);
    EXPECT_TRUE (page.invertToggleButton->getToggleState());
    choose (*page.interfaceComboBox, 1);
    EXPECT_FALSE (page.invertToggleButton->getToggleState());

    struct Case { int function; int type; bool retrigger; };

    const std::vector<Case> cases {
        { normalFunction, 2, false }, { normalFunction, 1, true },  { normalFunction, 3, false },
        { randomFunction, 1, true },  { randomFunction, 3, false }, { syncedSetFunction, 1, false },
        { pauseFunction,  1, false }, { stopFunction,   2, false } };

    // Korvane mono, so Synced Set can be chosen.
    fixture.useProduct (korvaneMonoMode);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "function " << c.function << ", type " << c.type);
        page.resetControls();
        // The function is set silently, then its enable rules are applied for the old type.
        page.functionComboBox->setSelectedId (c.function, juce::dontSendNotification);
        // The old type always differs from c.type, so the pick below is a real change.
        page.typeComboBox->setSelectedId (c.type == 1 ? 2 : 1, juce::dontSendNotification);
        page.updateControlStates();
        // Re-Trigger starts opposite to what is expected, so the check shows the type pick set it;
        // Loop starts on for the same reason.
        page.retriggerToggleButton->setToggleState (! c.retrigger, juce::dontSendNotification);
        page.loopToggleButton->setToggleState (true, juce::dontSendNotification);

        choose (*page.typeComboBox, c.type);

        // Edge switches Re-Trigger on for Normal and Random; Level and Latch switch it off; Synced
        // Set, Pause and Stop leave it off under a type pick.
        EXPECT_EQ (page.retriggerToggleButton->getToggleState(), c.retrigger);
        EXPECT_FALSE (page.loopToggleButton->getToggleState());
        // Re-Trigger is enabled for the functions below Pause and for Synced Set, except under
        // Level.
        EXPECT_EQ (page.retriggerToggleButton->isEnabled(), c.type != 2 && (c.function < pauseFunction || c.function == syncedSetFunction));
    }

    // Choosing a function under Latch switches Re-Trigger on again, Synced Set under Edge too.
    page.resetControls();
    choose (*page.typeComboBox, 3);
    EXPECT_FALSE (page.retriggerToggleButton->getToggleState());
    choose (*page.functionComboBox, nextFunction);
    EXPECT_TRUE (page.retriggerToggleButton->getToggleState());
    choose (*page.typeComboBox, 1);
    choose (*page.functionComboBox, syncedSetFunction);
    EXPECT_TRUE (page.retriggerToggleButton->getToggleState());
}

//==============================================================================
TEST (TriggerPageButtonsTest, ButtonStatesAfterEachEvent)
{
    using Action = std::function<void (Page&)>;

    // Sets the trigger combo silently, so the event that follows sees that trigger without any
    // pick of its own.
    auto select = [] (int n) -> Action
    {
        return [n] (Page& p) { p.page.triggerComboBox->setSelectedId (n, juce::dontSendNotification); };
    };

    // Takes a pointer to a button member, so a row can name the button its event presses.
    auto press = [] (std::unique_ptr<juce::TextButton> TriggerSettings::* button) -> Action
    {
        return [button] (Page& p) { p.page.buttonClicked ((p.page.*button).get()); };
    };

    // Picks through choose, so the page is notified as by a user's pick.
    auto pick = [] (int n) -> Action    { return [n] (Page& p) { p.pickTrigger (n); }; };
    auto unlinked = [] (Action action) -> Action
    {
        // The document is unlinked just before the event, after the row's setup ran with the
        // document in place.
        return [action] (Page& p) { p.page.outputComponent = nullptr; action (p); };
    };

    const Action refresh = [] (Page& p) { p.page.refreshFromDocument(); };
    const Action nothing = [] (Page&) {};

    // before sets up the state and event_ is the call whose effect on the buttons is checked.
    struct Row
    {
        const char* event;
        bool serialActive;
        Action before, event_;
        const char* expected;   // Add, Update, Delete, Copy, Test: E, D or - (unchanged)
    };

    // Triggers 3 and 16 have entries; the others have none.
    const std::vector<Row> rows {
        { "setMode",                                 true,  nothing,   [] (Page& p) { p.page.setMode (korvaneStereoMode); }, "EDDD-" },
        { "trigger 3 picked, entry found",           false, nothing,   pick (3),                             "DEEED" },
        { "trigger 3 picked, entry found, serial",   true,  nothing,   pick (3),                             "DEEEE" },
        { "trigger 16 picked, entry found, serial",  true,  nothing,   pick (16),                            "DEEDE" },
        { "trigger 5 picked, no entry",              true,  nothing,   pick (5),                             "EDDDD" },
        { "refresh, entry found",                    true,  select (3), refresh,                             "DEEE-" },
        { "refresh, entry of trigger 16",            true,  select (16), refresh,                            "DEED-" },
        { "refresh, no entry",                       true,  select (5), refresh,                             "EDDD-" },
        { "Add that wrote an entry",                 false, select (5), press (&TriggerSettings::addButton), "DEEE-" },
        { "Add that wrote an entry, serial",         true,  select (5), press (&TriggerSettings::addButton), "DEEEE" },
        { "Add that wrote trigger 16",               false, [] (Page& p) { p.document.deleteTrigger (16); p.page.triggerComboBox->setSelectedId (16, juce::dontSendNotification); },
                                                            press (&TriggerSettings::addButton),             "DEEE-" },
        { "Update",                                  false, select (3), press (&TriggerSettings::updateButton), "DEEE-" },
        { "Update, serial",                          true,  select (3), press (&TriggerSettings::updateButton), "DEEEE" },
        { "Delete",                                  true,  select (3), press (&TriggerSettings::deleteButton), "EDDDD" },
        { "Copy at trigger 16",                      true,  select (16), press (&TriggerSettings::copyButton), "---D-" },
        { "Copy to trigger 4",                       false, select (3), press (&TriggerSettings::copyButton), "DEEE-" },
        { "Copy to trigger 4, serial",               true,  select (3), press (&TriggerSettings::copyButton), "DEEEE" },
        { "Copy to trigger 16, serial",              true,  select (15), press (&TriggerSettings::copyButton), "DEEDE" },
        { "Reset",                                   true,  select (3), press (&TriggerSettings::resetButton), "-----" },
        { "resetControls",                           true,  select (3), [] (Page& p) { p.page.resetControls(); }, "-----" },
        { "Add of an existing entry",                true,  select (3), press (&TriggerSettings::addButton), "-----" },
        { "no document: trigger picked",             true,  nothing,   unlinked (pick (3)),                  "-----" },
        { "no document: refresh",                    true,  select (3), unlinked (refresh),                  "-----" },
        { "no document: Add",                        true,  select (5), unlinked (press (&TriggerSettings::addButton)), "-----" },
        { "no document: Update",                     true,  select (3), unlinked (press (&TriggerSettings::updateButton)), "-----" },
        { "no document: Delete",                     true,  select (3), unlinked (press (&TriggerSettings::deleteButton)), "-----" },
        { "no document: Copy",                       true,  select (3), unlinked (press (&TriggerSettings::copyButton)), "-----" } };

    // Each row shows Test turned on only when serialActive is set, and rows that end with no entry
    // give Add alone.
    for (const auto& row : rows)
    {
        // Each row twice, so that "unchanged" is seen from both states.
        for (const juce::String probe : { "EEEEE", "DDDDD" })
        {
            SCOPED_TRACE (testing::Message() << row.event << " from " << probe);
            // A fresh page and document each pass, with entries for triggers 3 and 16 stored
            // before serialActive and the row's setup.
            Page p;
            // 0x50 is 80, the flags of the default Korvane "#TRIG 01, 80, ..." line.
            p.store (makeTrigger (3, 0x50, normalFunction, 0, 0));
            p.store (makeTrigger (16, 0x50, normalFunction, 0, 0));
            p.page.serialActive = row.serialActive;
            row.before (p);
            // The buttons are forced to the probe after setup, so a '-' column passes only if the
            // event left that button alone.
            setButtonStates (p.page, probe);

            row.event_ (p);

            juce::String expected;

            // A '-' takes the probe's character and any other letter stands: "---D-" from "EEEEE"
            // expects "EEEDE".
            for (int i = 0; i < 5; ++i)
                expected << juce::String::charToString (row.expected[i] == '-' ? probe[i] : (juce::juce_wchar) row.expected[i]);

            EXPECT_EQ (buttonStates (p.page), expected);
        }
    }
}

TEST_F (TriggerPageTest, WithoutADocumentNothingIsWrittenAndCopyOnlyMovesTheSelector)
{
    fixture.store (makeTrigger (3, 0x50, normalFunction, 0, 0));
    const auto documentBefore = document.lines;
    // Unlinked after the store, so the page has no document while the stored line remains.
    page.outputComponent = nullptr;

    page.triggerComboBox->setSelectedId (3, juce::dontSendNotification);
    page.invertToggleButton->setToggleState (true, juce::dontSendNotification);

    // Add, Update and Delete have nothing to write to.
    for (auto* button : { page.addButton.get(), page.updateButton.get(), page.deleteButton.get() })
        page.buttonClicked (button);

    // Refresh without a document neither loads trigger 3 nor resets the controls.
    page.refreshFromDocument();
    EXPECT_TRUE (page.invertToggleButton->getToggleState());   // nothing was shown or reset

    // Copy still moves the selector from 3 to 4 and keeps the controls as they were.
    page.buttonClicked (page.copyButton.get());
    EXPECT_EQ (page.triggerComboBox->getSelectedId(), 4);
    EXPECT_TRUE (page.invertToggleButton->getToggleState());

    EXPECT_EQ (document.lines, documentBefore);
}

//==============================================================================
TEST_F (TriggerPageTest, ReadControlsFillsTheRecordFromEveryControl)
{
    // Korvane mono, the mode that offers Synced Set.
    fixture.useProduct (korvaneMonoMode);

    // Level, Active, invert, every option on (Loop and Re-Trigger disabled under Level
    // still count), -20 dB, output 8, Synced Set over 1 to 1.
    page.triggerComboBox->setSelectedId (9, juce::dontSendNotification);
    // Synced Set first, so the range editors are enabled for typing.
    choose (*page.functionComboBox, syncedSetFunction);
    // Loop and Lock are turned on while Edge still allows them.
    setToggle (*page.loopToggleButton, true);
    setToggle (*page.lockToggleButton, true);
    choose (*page.interfaceComboBox, 2);
    choose (*page.typeComboBox, 2);
    // Level switched Re-Trigger and Loop off and disabled them; they are set back on silently,
    // which a user could not do.
    page.retriggerToggleButton->setToggleState (true, juce::dontSendNotification);
    page.loopToggleButton->setToggleState (true, juce::dontSendNotification);
    page.triggerVolumeSlider->setValue (-20, juce::sendNotificationSync);
    // Output id 8 reads as output 7.
    choose (*page.outputComboBox, 8);
    typeInto (*page.lowTextEditor, "1");
    typeInto (*page.highTextEditor, "1");

    TriggerInfo info;
    ASSERT_TRUE (page.readControls (info));
    EXPECT_EQ (info.triggerNumber, 9);
    // 0xfd is 0xff without 0x02: the type bits hold 0x01 for Level, while 0x0e below shows 0x02 as
    // Latch's.
    EXPECT_EQ (info.flags, 0xfd);
    EXPECT_EQ (info.volume, -20);
    EXPECT_EQ (info.output, 7);
    EXPECT_EQ (info.function, syncedSetFunction);
    EXPECT_EQ (info.lowTrack, 1);
    EXPECT_EQ (info.highTrack, 1);

    // The top of the range passes too.
    typeInto (*page.lowTextEditor, "4096");
    typeInto (*page.highTextEditor, "4096");
    ASSERT_TRUE (page.readControls (info));
    EXPECT_EQ (info.lowTrack, 4096);
    EXPECT_EQ (info.highTrack, 4096);

    // Latch, no options, +10 dB; a function without a range carries tracks 0 whatever
    // the editors hold.
    choose (*page.functionComboBox, normalFunction);
    choose (*page.typeComboBox, 3);
    setToggle (*page.polyToggleButton, false);
    page.triggerVolumeSlider->setValue (10, juce::sendNotificationSync);
    // Set silently: Normal has disabled the editors, and the record carries tracks 0 whatever they
    // hold.
    page.lowTextEditor->setText ("0", false);
    page.highTextEditor->setText ("9999", false);

    ASSERT_TRUE (page.readControls (info));
    EXPECT_EQ (info.flags, 0x0e);   // Latch, Active, invert
    EXPECT_EQ (info.volume, 10);
    EXPECT_EQ (info.function, normalFunction);
    EXPECT_EQ (info.lowTrack, 0);
    EXPECT_EQ (info.highTrack, 0);
}

TEST (TriggerRangeTest, RangeMustLieWithinOneTo4096WithHighNotBelowLow)
{
    struct Case { int low, high; bool valid; };

    // Both ends must lie in 1 to 4096 with low not above high, so 0 and 4097 fail at either end,
    // as do 6 to 5 and 1 to 0.
    for (const auto& c : std::vector<Case> { { 1, 1, true }, { 4096, 4096, true }, { 1, 4096, true }, { 3000, 4000, true },
                                             { 0, 5, false }, { 5, 4097, false }, { 0, 0, false }, { 4097, 4097, false },
                                             { 6, 5, false }, { -1, 5, false }, { 1, 0, false } })
        EXPECT_EQ (TriggerSettings::isValidTrackRange (c.low, c.high), c.valid) << c.low << " to " << c.high;
}

TEST_F (TriggerPageTest, ShowTriggerSetsWhatTheControlsCanShowWithoutNotifying)
{
    fixture.useProduct (korvaneStereoMode);
    const auto documentBefore = document.lines;

    // Active without invert, Level with Re-Trigger: had the combos notified, their
    // handlers would have switched Invert on and Re-Trigger off.
    page.showTrigger (makeTrigger (7, 0x04 | 0x01 | 0x10 | 0x80, resumeFunction, -20, 8, 12, 345));

    // The trigger selector stays at 1: showTrigger does not move it to the record's number 7.
    EXPECT_EQ (page.triggerComboBox->getSelectedId(), 1);
    EXPECT_EQ (page.interfaceComboBox->getSelectedId(), 2);
    EXPECT_EQ (page.typeComboBox->getSelectedId(), 2);
    EXPECT_FALSE (page.invertToggleButton->getToggleState());
    // Re-Trigger shows on though Level holds, since no handler ran.
    EXPECT_TRUE (page.retriggerToggleButton->getToggleState());
    EXPECT_FALSE (page.loopToggleButton->getToggleState());
    EXPECT_FALSE (page.polyToggleButton->getToggleState());
    EXPECT_TRUE (page.lockToggleButton->getToggleState());
    EXPECT_EQ (page.triggerVolumeSlider->getValue(), -20.0);
    // Output 8 shows as All.
    EXPECT_EQ (page.outputComboBox->getText(), "All");
    EXPECT_EQ (page.functionComboBox->getText(), "Resume");
    EXPECT_EQ (page.lowTextEditor->getText(), "12");
    EXPECT_EQ (page.highTextEditor->getText(), "345");
    EXPECT_FALSE (page.lowTextEditor->isEnabled());   // the enable rules are not applied
    EXPECT_EQ (document.lines, documentBefore);

    // Values the controls cannot show leave them as they were; a negative output
    // leaves no output selected, a function without a range empties the editors.
    page.showTrigger (makeTrigger (7, 0x03, 15, 11, 9));
    // The type bits 0x03 match no item, function 15 lies past the last item 14, and volume 11 lies
    // above the slider's +10, so type, function and volume keep their values; output 9 has no item
    // either.
    EXPECT_EQ (page.typeComboBox->getSelectedId(), 2);
    EXPECT_EQ (page.triggerVolumeSlider->getValue(), -20.0);
    EXPECT_EQ (page.outputComboBox->getText(), "All");
    EXPECT_EQ (page.functionComboBox->getText(), "Resume");
    // The editors follow the record's function 15, which has no range, even though the box still
    // shows Resume.
    EXPECT_EQ (page.lowTextEditor->getText(), "");

    page.showTrigger (makeTrigger (7, 0x02, 0, -21, -1, 5, 6));
    // Function 0, volume -21 and output -1: only the type changes, to Latch, while the slider
    // keeps -20 and the output box is left with no selection, id 0.
    EXPECT_EQ (page.typeComboBox->getSelectedId(), 3);
    EXPECT_EQ (page.triggerVolumeSlider->getValue(), -20.0);
    EXPECT_EQ (page.outputComboBox->getSelectedId(), 0);
    EXPECT_EQ (page.functionComboBox->getText(), "Resume");

    // A function that the mode has disabled is still shown.
    page.showTrigger (makeTrigger (7, 0x00, syncedSetFunction, 10, 0, 1, 8));
    // Synced Set is disabled in Korvane stereo yet still shown, with volume 10 and the range 1 to
    // 8.
    EXPECT_EQ (page.functionComboBox->getText(), "Synced Set");
    EXPECT_EQ (page.triggerVolumeSlider->getValue(), 10.0);
    EXPECT_EQ (page.highTextEditor->getText(), "8");
}

TEST_F (TriggerPageTest, SetModeOffersEachProductsOutputsAndFunctions)
{
    struct Case { int mode; const char* caption; int outputs; bool all, syncedSet; };

    for (const auto& c : std::vector<Case> { { pendaluxMode,      "Stereo Output", 1, false, false },
                                             { korvaneStereoMode, "Stereo Output", 4, true,  false },
                                             { korvaneMonoMode,   "Mono Output",   8, true,  true  } })
    {
        SCOPED_TRACE (c.mode);
        // A pattern that setMode must override.
        setButtonStates (page, "DEEEE");
        page.setMode (c.mode);

        EXPECT_EQ (page.mode, c.mode);
        EXPECT_EQ (page.outLabel->getText(), c.caption);

        for (int id = 1; id <= 8; ++id)
            EXPECT_EQ (page.outputComboBox->isItemEnabled (id), id <= c.outputs) << id;

        EXPECT_EQ (page.outputComboBox->isItemEnabled (9), c.all);
        EXPECT_EQ (page.functionComboBox->isItemEnabled (syncedSetFunction), c.syncedSet);

        for (int id = 1; id < syncedSetFunction; ++id)
            EXPECT_TRUE (page.functionComboBox->isItemEnabled (id)) << id;

        // Test keeps the E it was given: setMode sets only the first four buttons.
        EXPECT_EQ (buttonStates (page), "EDDDE");
    }

    // An unknown mode changes nothing but the buttons.
    setButtonStates (page, "DEEED");
    // Mode 5 is none of the three: caption and outputs keep what the mono pass left, while the
    // buttons still reset and Test keeps its D.
    page.setMode (5);
    EXPECT_EQ (page.outLabel->getText(), "Mono Output");
    EXPECT_TRUE (page.outputComboBox->isItemEnabled (8));
    EXPECT_EQ (buttonStates (page), "EDDDD");

    // A selection that a mode change disables stays until the reset that follows.
    fixture.useProduct (korvaneMonoMode);
    choose (*page.functionComboBox, syncedSetFunction);
    choose (*page.outputComboBox, 5);
    page.setMode (korvaneStereoMode);
    EXPECT_EQ (page.outputComboBox->getSelectedId(), 5);
    EXPECT_EQ (page.functionComboBox->getSelectedId(), syncedSetFunction);

    TriggerInfo info;
    ASSERT_TRUE (page.readControls (info));
    // Output id 5 still reads as 4 though Korvane stereo disables it.
    EXPECT_EQ (info.output, 4);

    page.resetControls();
    EXPECT_EQ (page.outputComboBox->getSelectedId(), 1);
    EXPECT_EQ (page.functionComboBox->getSelectedId(), normalFunction);
}

//==============================================================================
TEST_F (TriggerPageTest, PickingATriggerShowsItsEntryOrTheDefaults)
{
    // A stored Pause with Loop set: the range shows, Loop shows on though disabled,
    // and Update writes it back as it was.
    fixture.store (makeTrigger (6, 0x20 | 0x04, pauseFunction, -4, 2, 30, 40));
    // Kept to show that Update writes the line back unchanged.
    const auto pauseLine = document.lines[document.findTriggerLine (6)];

    fixture.pickTrigger (6);
    EXPECT_EQ (page.functionComboBox->getText(), "Pause");
    EXPECT_EQ (page.lowTextEditor->getText(), "30");
    EXPECT_EQ (page.highTextEditor->getText(), "40");
    // Loop shows on from the stored flags, yet Pause disables it.
    EXPECT_TRUE (page.loopToggleButton->getToggleState());
    EXPECT_FALSE (page.loopToggleButton->isEnabled());
    EXPECT_TRUE (page.lowTextEditor->isEnabled());
    // The stored output 2 shows as item "3".
    EXPECT_EQ (page.outputComboBox->getText(), "3");
    // The page keeps the shown record in triggerInfo.
    EXPECT_EQ (page.triggerInfo.triggerNumber, 6);

    click (page, *page.updateButton);
    EXPECT_EQ (triggerLines (document), juce::StringArray (pauseLine));
    // Flags 0x24 is 36, followed by volume -4, output 2, function 5 and tracks 30 to 40 in Korvane
    // order.
    EXPECT_EQ (pauseLine, "#TRIG 06, 36, -4, 2, 5, 30, 40\r\n");

    // A trigger without an entry shows the defaults under its own number.
    fixture.pickTrigger (7);
    EXPECT_EQ (page.triggerComboBox->getSelectedId(), 7);
    EXPECT_EQ (page.functionComboBox->getText(), "Normal");
    EXPECT_FALSE (page.loopToggleButton->getToggleState());
    EXPECT_EQ (page.lowTextEditor->getText(), "");
    EXPECT_FALSE (page.lowTextEditor->isEnabled());

    // The reload after Open does the same for the selected trigger.
    page.triggerComboBox->setSelectedId (6, juce::dontSendNotification);
    // Refresh loads the selected trigger 6 just as a pick does.
    page.refreshFromDocument();
    EXPECT_EQ (page.functionComboBox->getText(), "Pause");
    EXPECT_EQ (page.highTextEditor->getText(), "40");

    page.triggerComboBox->setSelectedId (8, juce::dontSendNotification);
    page.refreshFromDocument();
    EXPECT_EQ (page.functionComboBox->getText(), "Normal");
    EXPECT_EQ (page.highTextEditor->getText(), "");
}

TEST_F (TriggerPageTest, ResetRestoresTheOptionsOnly)
{
    fixture.store (makeTrigger (3, 0xae, randomFunction, -3, 1, 1, 99));
    fixture.pickTrigger (3);
    page.serialActive = true;
    const auto documentBefore = document.lines;
    const auto buttonsBefore = buttonStates (page);

    // The stored Random entry has Latch, loop, lock and a range, so each option that Reset
    // restores is visible.
    click (page, *page.resetButton);

    TriggerInfo info;
    ASSERT_TRUE (page.readControls (info));
    // The controls read back as the default Normal line, still for trigger 3: Reset leaves the
    // trigger number.
    EXPECT_EQ (document.formatTriggerLine (info), "#TRIG 03, 80, 0, 0, 1, ,\r\n");
    EXPECT_TRUE (page.lowTextEditor->getText().isEmpty());
    EXPECT_FALSE (page.lowTextEditor->isEnabled());
    // Buttons and document stay as they were, even with serialActive set.
    EXPECT_EQ (buttonStates (page), buttonsBefore);
    EXPECT_EQ (document.lines, documentBefore);
}

TEST_F (TriggerPageTest, CopyStopsAtTriggerSixteen)
{
    // Copy from 15 replaces trigger 16's entry and leaves Copy disabled.
    fixture.store (makeTrigger (16, 0x50, normalFunction, 0, 0));
    // Flags 0x48 is written as 72.
    fixture.store (makeTrigger (15, 0x48, nextFunction, 5, 3, 2, 9));
    fixture.pickTrigger (15);

    // Copy writes 15's entry over 16's Normal one and moves the selector to 16.
    click (page, *page.copyButton);

    EXPECT_EQ (page.triggerComboBox->getSelectedId(), 16);
    EXPECT_EQ (triggerLines (document), juce::StringArray ({ "#TRIG 15, 72, 5, 3, 2, 2, 9\r\n",
                                                             "#TRIG 16, 72, 5, 3, 2, 2, 9\r\n" }));
    EXPECT_FALSE (page.copyButton->isEnabled());

    // After Add on trigger 16, Copy is enabled, and pressing it only disables it.
    click (page, *page.deleteButton);
    click (page, *page.addButton);
    const auto documentBefore = document.lines;
    EXPECT_TRUE (page.copyButton->isEnabled());

    // At 16 there is no next trigger, so Copy writes nothing and moves nowhere.
    click (page, *page.copyButton);

    EXPECT_FALSE (page.copyButton->isEnabled());
    EXPECT_EQ (page.triggerComboBox->getSelectedId(), 16);
    EXPECT_EQ (document.lines, documentBefore);
}

//==============================================================================
namespace
{
    /** The page linked to a document and to a link open on a fake board, as the main
        panel leaves it once a port has opened. */
    struct PageOnBoard
    {
        explicit PageOnBoard (int mode)  : p (mode)
        {
            // The port is opened through the communicator and given the same mode as the page;
            // each test checks opened before sending.
            opened = communicator.openPort (board.getFriendlyName());
            communicator.mode = mode;
            // Set by hand, as after a port opens, so Test can be enabled.
            p.page.serialActive = true;
            p.page.setCommunicator (&communicator);
        }

        // The port is closed in the destructor body, before any member is destroyed.
        ~PageOnBoard()  { communicator.closePort(); }

        /** Clicks Test and checks the frame that reaches the board. */
        void test (const Bytes& frame)
        {
            // Cleared first, so only this click's bytes are compared.
            board.clearReceived();
            click (p.page, *p.page.testButton);
            // Waits for at least the frame's length, then for a quiet spell of 30, so any extra
            // trailing bytes also show in the comparison.
            ASSERT_TRUE (board.waitForBytes (frame.size()));
            EXPECT_EQ (board.waitForQuiet (30), frame);
        }

        FakeBoard board { 7 };
        Communicator communicator;
        bool opened = false;
        // Declared last, so it is destroyed first, before the communicator the page points at.
        Page p;
    };
}

TEST (TriggerPageBoardTest, KorvaneTriggerAddedUpdatedCopiedDeletedAndTested)
{
    PageOnBoard onBoard (korvaneStereoMode);
    ASSERT_TRUE (onBoard.opened);
    auto& p = onBoard.p;
    auto& page = p.page;
    auto test = [&] (const Bytes& frame) { onBoard.test (frame); };

    // Trigger 1 with the defaults.
    click (page, *page.addButton);
    EXPECT_EQ (triggerLines (p.document), juce::StringArray ("#TRIG 01, 80, 0, 0, 1, ,\r\n"));
    // The third byte equals the frame's length, 14. Trigger n goes out as n − 1, followed by
    // flags, volume as a signed byte, output and function, then low and high tracks as two bytes
    // each, low byte first, and the closing 0x55.
    test ({ 0xf0, 0xaa, 0x0e, 0x06, 0x00, 0x50, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x55 });

    // Trigger 12 set up by hand: Next over 10 to 20, Active without invert, Level, -6 dB, output 3.
    p.pickTrigger (12);
    choose (*page.functionComboBox, nextFunction);
    choose (*page.interfaceComboBox, 2);
    setToggle (*page.invertToggleButton, false);
    choose (*page.typeComboBox, 2);
    page.triggerVolumeSlider->setValue (-6, juce::sendNotificationSync);
    choose (*page.outputComboBox, 3);
    typeInto (*page.lowTextEditor, "10");
    typeInto (*page.highTextEditor, "20");
    click (page, *page.addButton);

    EXPECT_EQ (triggerLines (p.document), juce::StringArray ({ "#TRIG 01, 80, 0, 0, 1, ,\r\n",
                                                               "#TRIG 12, 69, -6, 2, 2, 10, 20\r\n" }));
    // Flags 69 is 0x45; volume -6 goes out as 0xfa; tracks 10 and 20 as 0x0a 0x00 and 0x14 0x00.
    test ({ 0xf0, 0xaa, 0x0e, 0x06, 0x0b, 0x45, 0xfa, 0x02, 0x02, 0x0a, 0x00, 0x14, 0x00, 0x55 });

    // Update: polyphony off.
    setToggle (*page.polyToggleButton, false);
    // Polyphony off turns 69 into 5, so Poly is the 0x40 bit.
    click (page, *page.updateButton);
    EXPECT_EQ (triggerLines (p.document), juce::StringArray ({ "#TRIG 01, 80, 0, 0, 1, ,\r\n",
                                                               "#TRIG 12, 5, -6, 2, 2, 10, 20\r\n" }));

    // An opened file's entry with Loop under Level shows, tests and copies as stored.
    p.document.deleteTrigger (12);
    // Flags 37, 0x25, hold Loop under Level, which the page cannot set but shows, writes and sends
    // unchanged.
    p.store (makeTrigger (12, 37, nextFunction, -6, 2, 10, 20));
    page.refreshFromDocument();
    EXPECT_TRUE (page.loopToggleButton->getToggleState());
    click (page, *page.updateButton);
    test ({ 0xf0, 0xaa, 0x0e, 0x06, 0x0b, 0x25, 0xfa, 0x02, 0x02, 0x0a, 0x00, 0x14, 0x00, 0x55 });

    // Copy writes 12's entry to 13 and moves there, so the next frame carries 0x0c.
    click (page, *page.copyButton);
    EXPECT_EQ (page.triggerComboBox->getSelectedId(), 13);
    EXPECT_EQ (triggerLines (p.document), juce::StringArray ({ "#TRIG 01, 80, 0, 0, 1, ,\r\n",
                                                               "#TRIG 12, 37, -6, 2, 2, 10, 20\r\n",
                                                               "#TRIG 13, 37, -6, 2, 2, 10, 20\r\n" }));
    test ({ 0xf0, 0xaa, 0x0e, 0x06, 0x0c, 0x25, 0xfa, 0x02, 0x02, 0x0a, 0x00, 0x14, 0x00, 0x55 });

    // Delete trigger 12; the page falls back to the defaults and Test is disabled.
    p.pickTrigger (12);
    click (page, *page.deleteButton);
    EXPECT_EQ (triggerLines (p.document), juce::StringArray ({ "#TRIG 01, 80, 0, 0, 1, ,\r\n",
                                                               "#TRIG 13, 37, -6, 2, 2, 10, 20\r\n" }));
    EXPECT_EQ (page.functionComboBox->getText(), "Normal");
    EXPECT_EQ (buttonStates (page), "EDDDD");

    // Trigger 15 copied to 16 is tested with the number byte 0x0F.
    p.pickTrigger (15);
    // Add gives 15 the defaults, Copy writes them to 16 and moves there, and Test sends 16 as
    // 0x0f.
    click (page, *page.addButton);
    click (page, *page.copyButton);
    test ({ 0xf0, 0xaa, 0x0e, 0x06, 0x0f, 0x50, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x55 });

}

TEST (TriggerPageBoardTest, PendaluxTriggerAddedUpdatedCopiedDeletedAndTested)
{
    PageOnBoard onBoard (pendaluxMode);
    ASSERT_TRUE (onBoard.opened);
    auto& p = onBoard.p;
    auto& page = p.page;
    auto test = [&] (const Bytes& frame) { onBoard.test (frame); };

    click (page, *page.addButton);
    // The default Pendalux line.
    EXPECT_EQ (triggerLines (p.document), juce::StringArray ("#TRIG 01, 1, 0, 1, 1, 1, 1, 0, ,\r\n"));

    // Trigger 3: Active, invert, Latch, loop and lock voice, not polyphonic, Random, -3 dB, tracks 1 to 99.
    p.pickTrigger (3);
    choose (*page.functionComboBox, randomFunction);
    choose (*page.typeComboBox, 3);
    setToggle (*page.loopToggleButton, true);
    setToggle (*page.lockToggleButton, true);
    setToggle (*page.polyToggleButton, false);
    choose (*page.interfaceComboBox, 2);
    page.triggerVolumeSlider->setValue (-3, juce::sendNotificationSync);
    // Random's preset already set low to 1, so only the high end is typed.
    typeInto (*page.highTextEditor, "99");
    click (page, *page.addButton);

    EXPECT_EQ (triggerLines (p.document), juce::StringArray ({ "#TRIG 01, 1, 0, 1, 1, 1, 1, 0, ,\r\n",
                                                               "#TRIG 03, 2, 1, 3, 6, 0, 4, -3, 1, 99\r\n" }));
    // The 17-byte Pendalux frame holds the line's fields in order, the trigger number and the
    // first field each less one, volume -3 as 0xfd, and tracks 1 and 99 as 0x01 0x00 and 0x63
    // 0x00.
    test ({ 0xf0, 0xaa, 0x11, 0x06, 0x02, 0x01, 0x01, 0x03, 0x06, 0x00, 0x04, 0xfd, 0x01, 0x00, 0x63, 0x00, 0x55 });

    // Update: tracks 7 to 4096.
    typeInto (*page.lowTextEditor, "7");
    typeInto (*page.highTextEditor, "4096");
    click (page, *page.updateButton);
    // Copy writes trigger 4 and moves there, so the Delete below removes 4.
    click (page, *page.copyButton);
    EXPECT_EQ (triggerLines (p.document), juce::StringArray ({ "#TRIG 01, 1, 0, 1, 1, 1, 1, 0, ,\r\n",
                                                               "#TRIG 03, 2, 1, 3, 6, 0, 4, -3, 7, 4096\r\n",
                                                               "#TRIG 04, 2, 1, 3, 6, 0, 4, -3, 7, 4096\r\n" }));

    click (page, *page.deleteButton);
    EXPECT_EQ (triggerLines (p.document), juce::StringArray ({ "#TRIG 01, 1, 0, 1, 1, 1, 1, 0, ,\r\n",
                                                               "#TRIG 03, 2, 1, 3, 6, 0, 4, -3, 7, 4096\r\n" }));

    // An opened file's entry with flags 0xF5 (Level, Active, re-trigger, loop, polyphonic, lock voice).
    p.store (makeTrigger (9, 0xf5, normalFunction, 0, 0));
    EXPECT_EQ (p.document.lines[p.document.findTriggerLine (9)], "#TRIG 09, 2, 0, 2, 7, 1, 1, 0, ,\r\n");
    p.pickTrigger (9);
    // Pendalux lines carry no output, so it reads as 0 and shows as id 1.
    EXPECT_EQ (page.outputComboBox->getSelectedId(), 1);
    // The line's first field 2 goes out as 0x01 and the empty tracks as four zero bytes.
    test ({ 0xf0, 0xaa, 0x11, 0x06, 0x08, 0x01, 0x00, 0x02, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55 });

}
