#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The window's look: the framework's dark scheme with our own colours, flat
    rounded text buttons that ignore the mouse, half-height button labels, tab
    buttons that share the bar evenly, and our own linear-slider drawing.

    The main panel owns one of these and makes it the desktop default, so it
    must outlive every component drawn with it.
*/
class MyLookAndFeel  : public juce::LookAndFeel_V4
{
public:
    MyLookAndFeel();

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    //==============================================================================
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    int getSliderThumbRadius (juce::Slider&) override;

    //==============================================================================
    int getTabButtonOverlap (int tabDepth) override;
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;

    //==============================================================================
    /** The fill of a slider's thumb and range markers, and of a text button
        whose toggle state is on. */
    static constexpr juce::uint32 springGreen = 0xff00ff7f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyLookAndFeel)
};
