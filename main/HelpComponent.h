#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The help box: a text editor that shows, refreshed every 123 ms, the tooltip
    of the control under the mouse. The window has no pop-up tooltips; this box
    is where they are read.
*/
class HelpComponent  : public juce::TextEditor,
                       public juce::Timer
{
public:
    HelpComponent();
    ~HelpComponent() override;

    /** Shows the tooltip of the component under the desktop's main mouse,
        or nothing when there is none or a modal component blocks it. */
    void timerCallback() override;

private:
    static constexpr int refreshIntervalMs = 123;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpComponent)
};
