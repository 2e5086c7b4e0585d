#include "ComponentTesting.h"

bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMs)
{
    const Deadline deadline (timeoutMs);

    while (! condition())
    {
        if (deadline.hasPassed())
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

juce::Component* topModalComponent()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    return modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
}

::testing::AssertionResult waitForSettledWindow (juce::Component& window)
{
    if (! runMessageLoopUntil ([&] { return window.isShowing(); }))
        return ::testing::AssertionFailure() << "the window never showed";

    auto bounds = window.getScreenBounds();
    int stableTicks = 0;

    const auto settled = runMessageLoopUntil ([&]
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        const auto now = window.getScreenBounds();
        stableTicks = (now == bounds) ? stableTicks + 1 : 0;
        bounds = now;
        return stableTicks >= 5;
    });

    if (! settled)
        return ::testing::AssertionFailure() << "the window never came to rest";

    return ::testing::AssertionSuccess();
}

void clickToggle (juce::Button& button)
{
    const auto stateBefore = button.getToggleState();
    button.triggerClick();
    runMessageLoopUntil ([&] { return button.getToggleState() != stateBefore; });
    ASSERT_NE (button.getToggleState(), stateBefore) << "the click never arrived";
}

::testing::AssertionResult isWindowLabel (const juce::Label& label, float fontHeight)
{
    const auto font = label.getFont();
    juce::StringArray problems;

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

    if (bar.getNumTabs() != 4 || bar.getBounds() != juce::Rectangle<int> (0, 0, 642, 30))
        return ::testing::AssertionFailure() << bar.getNumTabs() << " tabs on a bar at " << bar.getBounds().toString();

    juce::StringArray layout;
    bool even = true;

    for (int i = 0; i < bar.getNumTabs(); ++i)
    {
        const auto bounds = bar.getTabButton (i)->getBounds();
        layout.add ("(" + bounds.toString() + ")");
        even = even && bounds == juce::Rectangle<int> (i * 160, 0, 160, 30);
    }

    if (even)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "tabs at " << layout.joinIntoString (" ");
}
