/*
 * Applies the setup shared by every label and selector; each function sets properties on the
 * control it is given and creates nothing.
 */
#include "WindowElements.h"

namespace WindowElements
{

void setUpLabel (juce::Label& label, float fontHeight)
{
    label.setFont (juce::Font (fontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setEditable (false, false, false);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    // Zero alpha keeps the editor's background fully transparent.
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
}

void setUpComboBox (juce::ComboBox& comboBox, juce::ComboBox::Listener* listener)
{
    comboBox.setEditableText (false);
    comboBox.setJustificationType (juce::Justification::centredLeft);
    // An empty string leaves the combo blank while nothing is selected.
    comboBox.setTextWhenNothingSelected (juce::String());
    comboBox.setTextWhenNoChoicesAvailable (TRANS("(no choices)"));
    comboBox.addListener (listener);
}

} // namespace WindowElements
