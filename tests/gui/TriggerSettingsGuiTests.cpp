/*
 * Drives the trigger settings page against a real document, without the main window, to see how it
 * treats a track range outside 1 to 4096 or with HIGH below LOW. Page links the page to its
 * document in korvaneStereoMode and offers helpers that act like a user: picking selector items,
 * typing a range over the editors, clicking only enabled buttons, and reading the five action
 * buttons as an E/D string. An AlertAnswerer answers the alerts, and waitForAnsweredAlerts runs
 * the message loop until the expected number have been answered and closed. A bad range leaves the
 * document unchanged for add, update, copy and test, while delete still removes the trigger.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pages/TriggerSettings.h"
#include "document/OutputComponent.h"
#include "serial/Communicator.h"
#include "support/AlertDriver.h"
#include "support/FakeBoard.h"

namespace
{
    const juce::String rangeAlert = "Track Range Error. Track Range values for this Trigger Function type "
                                    "must be set to 1 - 4096, with HIGH >= LOW";

    /** A Korvane page linked to its document, as the main panel sets them up. */
    struct Page
    {
        Page()
        {
            // Links the page to the document first, then puts both in korvaneStereoMode, so every
            // Page starts with a default document and default controls.
            page.setOutputComponent (&document);
            document.setMode (korvaneStereoMode);
            document.resetDocument();
            page.setMode (korvaneStereoMode);
            page.resetControls();
        }

        void pick (juce::ComboBox& comboBox, int itemId)
        {
            comboBox.setSelectedId (itemId, juce::sendNotificationSync);
        }

        void typeRange (const juce::String& low, const juce::String& high)
        {
            // Replaces each editor's whole text, as typing over a selection does; a disabled
            // editor fails the test and returns.
            for (auto [editor, text] : { std::pair (page.lowTextEditor.get(), low), std::pair (page.highTextEditor.get(), high) })
            {
                ASSERT_TRUE (editor->isEnabled());
                editor->selectAll();
                editor->insertTextAtCaret (text);
            }
        }

        void click (juce::Button& button)
        {
            // The page's handler is called directly, so this check keeps the test from pressing
            // what a user could not; on failure it prints the button's name.
            ASSERT_TRUE (button.isEnabled()) << button.getName();
            page.buttonClicked (&button);
        }

        juce::String buttonStates() const
        {
            juce::String states;

            // One letter per button in the order add, update, delete, copy, test: "DEEED" means
            // only update, delete and copy are enabled.
            for (auto* button : { page.addButton.get(), page.updateButton.get(), page.deleteButton.get(),
                                  page.copyButton.get(), page.testButton.get() })
                states << (button->isEnabled() ? "E" : "D");

            return states;
        }

        OutputComponent document;
        TriggerSettings page;
    };

    /** Waits until the answerer has closed the given number of alerts and none is left. */
    bool waitForAnsweredAlerts (const AlertAnswerer& answerer, int count)
    {
        // Both conditions are needed, because a text can be recorded before its window has gone.
        return runMessageLoopUntil ([&] { return answerer.answered.size() >= count && findAlertWindow() == nullptr; });
    }
}

//==============================================================================
TEST (TriggerRangeAlertTest, AddRefusesABadRangeWithAnAlertAndTakesTheEdges)
{
    struct Case { const char* low; const char* high; bool valid; };

    // Both edges, 1 and 4096, pass; 0, 4097, an empty field and HIGH below LOW fail.
    const std::vector<Case> cases {
        { "1",    "1",    true  },
        { "4096", "4096", true  },
        { "0",    "5",    false },
        { "5",    "4097", false },
        { "",     "5",    false },
        { "5",    "",     false },
        { "7",    "6",    false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "\"" << c.low << "\" to \"" << c.high << "\"");
        // A fresh Page for each case, so no case sees a trigger added by an earlier one.
        Page p;
        p.pick (*p.page.triggerComboBox, 2);
        p.pick (*p.page.functionComboBox, nextFunction);
        p.typeRange (c.low, c.high);
        const auto documentBefore = p.document.lines;

        AlertAnswerer answerer ("OK");
        p.click (*p.page.addButton);

        if (c.valid)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            EXPECT_TRUE (answerer.answered.isEmpty());
            // The valid range ends up as the last two fields of trigger 2's line, and no alert
            // appears within 100 ms.
            EXPECT_EQ (p.document.lines[p.document.findTriggerLine (2)],
                       juce::String ("#TRIG 02, 80, 0, 0, 2, ") + c.low + ", " + c.high + "\r\n");
            EXPECT_EQ (p.buttonStates(), "DEEED");
            continue;
        }

        // The alert is up without the click having waited for it.
        auto* alert = findAlertWindow();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::InfoIcon);
        EXPECT_EQ (alert->getNumButtons(), 1);

        ASSERT_TRUE (waitForAnsweredAlerts (answerer, 1));
        EXPECT_EQ (answerer.answered, juce::StringArray (rangeAlert));

        // The document is unchanged, only add is enabled, and both editors keep the refused text.
        EXPECT_EQ (p.document.lines, documentBefore);
        EXPECT_EQ (p.buttonStates(), "EDDDD");
        EXPECT_EQ (p.page.lowTextEditor->getText(), c.low);
        EXPECT_EQ (p.page.highTextEditor->getText(), c.high);
    }
}

TEST (TriggerRangeAlertTest, BadRangeStopsUpdateCopyAndTestButNotDelete)
{
    FakeBoard board (7);
    Communicator communicator;
    // An open link to a board, so a test action that got through would have somewhere to send; the
    // quiet board below shows that nothing was sent.
    ASSERT_TRUE (communicator.openPort (board.getFriendlyName()));

    Page p;
    TriggerInfo stored;
    stored.triggerNumber = 5;
    stored.flags = 0x50;
    stored.function = stopFunction;
    stored.lowTrack = 1;
    stored.highTrack = 16;
    // Trigger 5 is stored with a valid range of 1 to 16.
    ASSERT_TRUE (p.document.addTrigger (stored));

    p.page.serialActive = true;
    p.page.setCommunicator (&communicator);
    p.pick (*p.page.triggerComboBox, 5);
    // With the link marked active, picking the stored trigger enables every button except add.
    ASSERT_EQ (p.buttonStates(), "DEEEE");
    p.typeRange ("0", "16");
    const auto documentBefore = p.document.lines;

    AlertAnswerer answerer ("OK");

    // Each refused action adds one answered alert, so the expected counts go 1, 2, 3, 4.
    p.click (*p.page.updateButton);
    ASSERT_TRUE (waitForAnsweredAlerts (answerer, 1));

    p.click (*p.page.testButton);
    ASSERT_TRUE (waitForAnsweredAlerts (answerer, 2));
    EXPECT_TRUE (board.waitForQuiet (100).empty());

    // Copy has moved to the next trigger before the range is checked.
    p.click (*p.page.copyButton);
    ASSERT_TRUE (waitForAnsweredAlerts (answerer, 3));
    // The selection moved on to trigger 6, yet nothing was written, and the refused low value is
    // still shown.
    EXPECT_EQ (p.page.triggerComboBox->getSelectedId(), 6);
    EXPECT_EQ (p.document.lines, documentBefore);
    EXPECT_EQ (p.buttonStates(), "DEEEE");
    EXPECT_EQ (p.page.lowTextEditor->getText(), "0");

    // Delete needs only the trigger number: it tells the user about the range and deletes.
    p.pick (*p.page.triggerComboBox, 5);
    // The bad range is typed again after re-picking trigger 5, so delete also meets it.
    p.typeRange ("0", "16");
    p.click (*p.page.deleteButton);
    ASSERT_TRUE (waitForAnsweredAlerts (answerer, 4));
    // Trigger 5's line is gone, only add is enabled, and the function is back to Normal.
    EXPECT_EQ (p.document.findTriggerLine (5), -1);
    EXPECT_EQ (p.buttonStates(), "EDDDD");
    EXPECT_EQ (p.page.functionComboBox->getText(), "Normal");

    // Every one of the four alerts is the range alert.
    for (auto& text : answerer.answered)
        EXPECT_EQ (text, rangeAlert);

    // Closed before the communicator and then the board go out of scope.
    communicator.closePort();
}
