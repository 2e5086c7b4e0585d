#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The settings that every label and every selector of the window shares, on
    the main panel and on the pages alike.
*/
namespace WindowElements
{
    /** A plain "Regular" font of the given height, justified centred-left, not
        editable, with the colours of the editor a label would open for editing.
    */
    void setUpLabel (juce::Label& label, float fontHeight = 15.0f);

    /** A selector whose text cannot be typed, justified centred-left, empty when
        nothing is selected, with the given listener.
    */
    void setUpComboBox (juce::ComboBox& comboBox, juce::ComboBox::Listener* listener);
}
