/*
 * Answers modal alerts in tests. findAlertWindow returns the first top-level window that is an
 * AlertWindow. AlertAnswerer checks for one every 20 ms from a message-thread timer, records the
 * description of each newly shown alert and clicks the chosen button.
 */
#include "AlertDriver.h"

juce::AlertWindow* findAlertWindow()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            return alert;

    return nullptr;
}

//==============================================================================
AlertAnswerer::AlertAnswerer (juce::String buttonToClick)
    : buttonText (std::move (buttonToClick))
{
    startTimer (20);
}

AlertAnswerer::~AlertAnswerer()
{
    stopTimer();
}

void AlertAnswerer::timerCallback()
{
    auto* alert = findAlertWindow();

    // An answered alert can stay on the desktop for a moment while it closes.
    if (alert != nullptr && alert->isShowing() && alert != lastAnswered.getComponent())
    {
        // A SafePointer turns null once its window is deleted, so an alert that is still closing
        // is not answered twice, while a later alert is still answered.
        lastAnswered = alert;
        answered.add (alert->getDescription());
        alert->triggerButtonClick (buttonText);
    }
}
