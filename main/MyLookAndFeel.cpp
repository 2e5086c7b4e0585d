/*
 * Supplies the application's custom look-and-feel. The constructor sets the colour scheme for
 * combo boxes, buttons, tabs, text editors, labels and group boxes, and the overrides change how
 * buttons, linear sliders and tab buttons are drawn and sized. MainContentComponent installs it as
 * the desktop default, so components drawn with the default use it. drawLinearSlider takes its
 * marker size from getSliderThumbRadius, and the tab width depends on the tab bar that holds the
 * button.
 */
#include "MyLookAndFeel.h"

//==============================================================================
MyLookAndFeel::MyLookAndFeel()
{
    // Combo boxes and text editors share the same dark fill; the combo box's normal and focused
    // outlines match, so focus leaves the outline unchanged.
    setColour (juce::ComboBox::backgroundColourId,               juce::Colour (0xff252525));
    setColour (juce::ComboBox::textColourId,                     juce::Colours::white);
    setColour (juce::ComboBox::outlineColourId,                  juce::Colour (0xff181818));
    setColour (juce::ComboBox::focusedOutlineColourId,           juce::Colour (0xff181818));
    setColour (juce::TextButton::buttonColourId,                 juce::Colour (0xff4169e1));
    // The same springGreen marks toggled-on buttons and the slider thumbs and markers drawn below.
    setColour (juce::TextButton::buttonOnColourId,               juce::Colour (springGreen));
    setColour (juce::TabbedButtonBar::tabOutlineColourId,        juce::Colour (0xff181818));
    setColour (juce::TabbedButtonBar::frontOutlineColourId,      juce::Colour (0xff181818));
    setColour (juce::TextEditor::textColourId,                   juce::Colours::white);
    setColour (juce::TextEditor::backgroundColourId,             juce::Colour (0xff252525));
    setColour (juce::TextEditor::outlineColourId,                juce::Colour (0xff252525));
    setColour (juce::Label::textColourId,                        juce::Colours::white);
    setColour (juce::GroupComponent::textColourId,               juce::Colours::white);
}

//==============================================================================
void MyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                          const juce::Colour& backgroundColour,
                                          bool /*shouldDrawButtonAsHighlighted*/,
                                          bool /*shouldDrawButtonAsDown*/)
{
    // A flat fill: hover, press, focus and enablement deliberately change nothing.
    g.setColour (backgroundColour);
    // Corner radius 10 on the full button area: for the 24-pixel-high Stop All button the rounding
    // takes close to half its height.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 10.0f);
}

juce::Font MyLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Text height is half the button height: a 24-pixel button gets 12-point text in the
    // platform's default sans-serif face.
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), (float) buttonHeight * 0.5f, juce::Font::plain);
}

//==============================================================================
void MyLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPos, float minSliderPos, float maxSliderPos,
                                      juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto fx = (float) x;
    const auto fy = (float) y;
    const auto fw = (float) width;
    const auto fh = (float) height;
    const auto horizontal = slider.isHorizontal();

    // Bar-style sliders get a plain filled rectangle and no thumb: horizontally from the left edge
    // to sliderPos, vertically from sliderPos down to the bottom, inset half a pixel on both sides
    // across the track.
    if (slider.isBar())
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRect (horizontal ? juce::Rectangle<float> (fx, fy + 0.5f, sliderPos - fx, fh - 1.0f)
                               : juce::Rectangle<float> (fx + 0.5f, sliderPos, fw - 1.0f, fy + fh - sliderPos));
        return;
    }

    const auto isTwoVal   = (style == juce::Slider::TwoValueVertical   || style == juce::Slider::TwoValueHorizontal);
    const auto isThreeVal = (style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal);

    // Track thickness is a quarter of the cross dimension capped at 6: a 20-pixel-high horizontal
    // slider gets 5, a 40-pixel one 6.
    const auto trackWidth = juce::jmin (6.0f, horizontal ? fh * 0.25f : fw * 0.25f);
    const juce::PathStrokeType trackStroke (trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    // The background track runs along the centre line, left to right or bottom to top.
    const juce::Point<float> startPoint (horizontal ? fx : fx + fw * 0.5f,
                                         horizontal ? fy + fh * 0.5f : fy + fh);
    const juce::Point<float> endPoint (horizontal ? fx + fw : startPoint.x,
                                       horizontal ? startPoint.y : fy);

    juce::Path backgroundTrack;
    backgroundTrack.startNewSubPath (startPoint);
    backgroundTrack.lineTo (endPoint);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.strokePath (backgroundTrack, trackStroke);

    // As in the base class, the range and three-value points sit at half the
    // drawing area's size, measured from its origin without x or y added.
    juce::Point<float> minPoint, maxPoint, thumbPoint;

    if (isTwoVal || isThreeVal)
    {
        minPoint = { horizontal ? minSliderPos : fw * 0.5f,
                     horizontal ? fh * 0.5f : minSliderPos };

        if (isThreeVal)
            thumbPoint = { horizontal ? sliderPos : fw * 0.5f,
                           horizontal ? fh * 0.5f : sliderPos };

        maxPoint = { horizontal ? maxSliderPos : fw * 0.5f,
                     horizontal ? fh * 0.5f : maxSliderPos };
    }
    else
    {
        minPoint = startPoint;
        // Single-value sliders fill from the track's start to sliderPos, in coordinates that
        // include x and y.
        maxPoint = { horizontal ? sliderPos : fx + fw * 0.5f,
                     horizontal ? fy + fh * 0.5f : sliderPos };
    }

    // The value from getSliderThumbRadius serves as the full diameter of the round thumb and
    // markers.
    const auto thumbDiameter = (float) getSliderThumbRadius (slider);

    juce::Path valueTrack;
    valueTrack.startNewSubPath (minPoint);
    // Three-value sliders fill from the minimum to the middle value, two-value ones from minimum
    // to maximum.
    valueTrack.lineTo (isThreeVal ? thumbPoint : maxPoint);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (valueTrack, trackStroke);

    // Two-value sliders get no round thumb; the pointers or markers below mark their ends.
    if (! isTwoVal)
    {
        g.setColour (juce::Colour (springGreen));
        g.fillEllipse (juce::Rectangle<float> (thumbDiameter, thumbDiameter)
                           .withCentre (isThreeVal ? thumbPoint : maxPoint));
    }

    if (! (isTwoVal || isThreeVal))
        return;

    if (horizontal)
    {
        const auto sr = juce::jmin (trackWidth, fh * 0.4f);
        const auto pointerColour = slider.findColour (juce::Slider::thumbColourId);

        // The two pointers sit on opposite sides of the centre line: the minimum's above it,
        // clamped at 0, and the maximum's below it, kept inside the bottom edge.
        drawPointer (g, minSliderPos - sr,
                     juce::jmax (0.0f, fy + fh * 0.5f - trackWidth * 2.0f),
                     trackWidth * 2.0f, pointerColour, 2);

        drawPointer (g, maxSliderPos - trackWidth,
                     juce::jmin (fy + fh - trackWidth * 2.0f, fy + fh * 0.5f),
                     trackWidth * 2.0f, pointerColour, 4);
    }
    else
    {
        // Round markers either side of the track, the minimum's on the left
        // touching the track's edge and the maximum's on the right.
        g.setColour (juce::Colour (springGreen));
        g.fillEllipse (fw * 0.5f - thumbDiameter - trackWidth * 0.5f, minSliderPos - thumbDiameter * 0.5f,
                       thumbDiameter, thumbDiameter);
        g.fillEllipse (fw * 0.5f + 0.52f * trackWidth, maxSliderPos - thumbDiameter * 0.5f,
                       thumbDiameter, thumbDiameter);
    }
}

int MyLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    const auto side = slider.isHorizontal() ? slider.getHeight() : slider.getWidth();
    // Half the cross dimension, capped at 20: a 24-pixel-high horizontal slider gets 12, a
    // 60-pixel one 20.
    return juce::jmin (20, (int) ((float) side * 0.5f));
}

//==============================================================================
int MyLookAndFeel::getTabButtonOverlap (int /*tabDepth*/)
{
    // Zero overlap places the tabs edge to edge.
    return 0;
}

int MyLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int /*tabDepth*/)
{
    // Each tab asks for an equal share of the bar plus 10 pixels: a 642-pixel bar with four tabs
    // gives 642 / 4 = 160 in integer division, plus 10, so 170.
    if (auto* bar = button.findParentComponentOfClass<juce::TabbedButtonBar>())
        if (const auto numTabs = bar->getNumTabs(); numTabs > 0)
            return bar->getWidth() / numTabs + 10;

    // A button outside a tab bar, or a bar with no tabs, falls back to 50.
    return 50;
}
