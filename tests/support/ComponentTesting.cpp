/*
 * Helpers for GUI tests that pump the JUCE message loop on the calling thread. runMessageLoopUntil
 * runs events in 5 ms slices until a condition holds or a Deadline passes, and the window and
 * click waits are built on it. The label and tab checks collect every mismatch into one gtest
 * failure message instead of stopping at the first.
 */
#include "ComponentTesting.h"

#include "XDisplayState.h"

bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMs)
{
    const Deadline deadline (timeoutMs);

    while (! condition())
    {
        if (deadline.hasPassed())
            return false;

        // A condition that is already true on entry returns true without running the loop at all.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

juce::Component* topModalComponent()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    // With no modal component active, the result is nullptr.
    return modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
}

::testing::AssertionResult waitForSettledWindow (juce::Component& window)
{
    if (! runMessageLoopUntil ([&] { return window.isShowing(); }))
        return ::testing::AssertionFailure() << "the window never showed";

    // The framework's bounds can rest while the window manager has not even mapped the
    // window yet, so the X server has the last word: the window has come to rest when the
    // server shows it where the framework believes it to be, for a few ticks in a row. A
    // framework that has the window manager's last move waiting unread is woken up.
    auto bounds = window.getScreenBounds();
    XDisplayState::Window server;
    int stableTicks = 0;

    const auto settled = runMessageLoopUntil ([&]
    {
        // Each tick runs the loop for 50 ms before checking, so the five agreeing ticks needed
        // below take at least a quarter of a second.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        auto* peer = window.getPeer();
        server = peer != nullptr ? XDisplayState::getWindow (*peer) : XDisplayState::Window();

        const auto now = window.getScreenBounds();
        const auto agreed = server.viewable && server.screenBounds == peer->getBounds();
        // A tick where the server disagrees or the bounds moved resets the count, so the ticks
        // must come in a row: agree, agree, move, agree gives 1, 2, 0, 1.
        stableTicks = (agreed && now == bounds) ? stableTicks + 1 : 0;
        bounds = now;

        if (server.viewable && ! agreed)
            XDisplayState::wakeUp (*peer);

        return stableTicks >= 5;
    });

    if (settled)
        return ::testing::AssertionSuccess();

    auto* peer = window.getPeer();

    return ::testing::AssertionFailure()
             << "the window never came to rest where the framework puts it: "
             << (peer != nullptr ? peer->getBounds().toString() : juce::String ("no window")) << "\n"
             << XDisplayState::describe (peer).joinIntoString ("\n");
}

void clickToggle (juce::Button& button)
{
    const auto stateBefore = button.getToggleState();
    button.triggerClick();
    runMessageLoopUntil ([&] { return button.getToggleState() != stateBefore; });
    // On failure, ASSERT_NE only returns from this helper; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_NE (button.getToggleState(), stateBefore) << "the click never arrived";
}

::testing::AssertionResult isWindowLabel (const juce::Label& label, float fontHeight)
{
    const auto font = label.getFont();
    juce::StringArray problems;

    // Every check runs, so one failure message names all the mismatched settings, separated by
    // commas.
    if (font.getHeight() != fontHeight)                                         problems.add ("font height " + juce::String (font.getHeight()));
    if (font.isBold() || font.isItalic())                                       problems.add ("font not plain");
    if (font.getTypefaceStyle() != "Regular")                                   problems.add ("style " + font.getTypefaceStyle());
    if (label.getJustificationType() != juce::Justification::centredLeft)      problems.add ("justification");
    if (label.isEditableOnSingleClick() || label.isEditableOnDoubleClick())     problems.add ("editable");
    if (label.doesLossOfFocusDiscardChanges())                                  problems.add ("loss of focus discards");
    if (label.findColour (juce::TextEditor::textColourId) != juce::Colour (0xff000000))        problems.add ("editor text colour");
    if (label.findColour (juce::TextEditor::backgroundColourId) != juce::Colour (0x00000000))  problems.add ("editor background colour");

    if (problems.isEmpty())
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "label \"" << label.getText() << "\": " << problems.joinIntoString (", ");
}

::testing::AssertionResult hasEvenPanelTabs (const juce::TabbedComponent& tabs)
{
    auto& bar = tabs.getTabbedButtonBar();

    // The per-tab positions below only make sense on a bar of 642 by 30 pixels.
    if (bar.getNumTabs() != 4 || bar.getBounds() != juce::Rectangle<int> (0, 0, 642, 30))
        return ::testing::AssertionFailure() << bar.getNumTabs() << " tabs on a bar at " << bar.getBounds().toString();

    juce::StringArray layout;
    bool even = true;

    for (int i = 0; i < bar.getNumTabs(); ++i)
    {
        const auto bounds = bar.getTabButton (i)->getBounds();
        layout.add ("(" + bounds.toString() + ")");
        // Tab i must sit at x = i * 160 and be 160 wide: tab 2 at (320, 0, 160, 30), with the last
        // tab ending at 640. All positions are still gathered for the message.
        even = even && bounds == juce::Rectangle<int> (i * 160, 0, 160, 30);
    }

    if (even)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "tabs at " << layout.joinIntoString (" ");
}
