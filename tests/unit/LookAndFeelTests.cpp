/*
 * Checks MyLookAndFeel against juce::LookAndFeel_V4 in two ways: by querying its colour table,
 * font, thumb-radius and tab-width hooks directly, and by rendering buttons and sliders into
 * offscreen ARGB images and sampling their pixels. The helpers in the anonymous namespace make
 * cleared images, paint a real button with the look attached for one render, call drawLinearSlider
 * over a slider's whole bounds, and count differing pixels between two renders. Each rendering
 * test either expects fixed ARGB values at chosen points or expects zero differences from a base
 * LookAndFeel_V4 render of the same slider, so a change to drawing geometry or colour shows up as
 * a pixel mismatch. Every test builds its own look and components, so no state carries over
 * between tests.
 */
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "main/MyLookAndFeel.h"

namespace
{
    constexpr juce::uint32 springGreen = 0xff00ff7f;
    constexpr juce::uint32 darkTrack   = 0xff181f22;

    // Returns the pixel as one packed ARGB integer, so it compares directly with the constants
    // above and a mismatch prints as a single number.
    juce::uint32 argbAt (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getARGB();
    }

    juce::Image blankImage (int width, int height)
    {
        // The final true clears the image to transparent black, so any pixel the drawing never
        // reaches reads alpha 0; the corner and outside-edge checks rely on this.
        return juce::Image (juce::Image::ARGB, width, height, true);
    }

    /** Paints a real text button, through its own paint routine, with the given look. */
    juce::Image renderButton (juce::TextButton& button, juce::LookAndFeel& lf)
    {
        // Attaching the look makes paintEntireComponent go through lf's button drawing. It is
        // detached again before returning, so the button keeps no pointer to a look that the test
        // may destroy first.
        button.setLookAndFeel (&lf);
        auto image = blankImage (button.getWidth(), button.getHeight());

        {
            // The inner scope ends the Graphics context before the image is returned, so all
            // drawing has landed in the image by then.
            juce::Graphics g (image);
            // The true argument paints at full opacity, whatever alpha the component itself has.
            button.paintEntireComponent (g, true);
        }

        button.setLookAndFeel (nullptr);
        return image;
    }

    /** Draws a slider's track area, filling the whole slider, with the given look. */
    juce::Image renderSlider (juce::LookAndFeel_V4& lf, juce::Slider& slider,
                              float pos, float minPos, float maxPos)
    {
        // The image is the slider's size and the track is drawn from 0,0 over the full bounds, so
        // the coordinates the tests sample are slider coordinates.
        auto image = blankImage (slider.getWidth(), slider.getHeight());

        {
            juce::Graphics g (image);
            // The look is called directly rather than through the slider's own paint, so the
            // slider needs no look attached; it is passed only for its colours and style.
            lf.drawLinearSlider (g, 0, 0, slider.getWidth(), slider.getHeight(),
                                 pos, minPos, maxPos, slider.getSliderStyle(), slider);
        }

        return image;
    }

    // Walks only a's width and height, so both images must be the same size; each caller passes
    // two renders of equal size.
    int countDifferentPixels (const juce::Image& a, const juce::Image& b)
    {
        int differences = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    ++differences;

        return differences;
    }
}

//==============================================================================
TEST (MyLookAndFeel, ReplacesThirteenColoursOfTheDarkScheme)
{
    // The first table lists each colour id MyLookAndFeel replaces, with its exact ARGB. The second
    // list samples ids that must still come from the base dark scheme.
    MyLookAndFeel lf;

    const std::pair<int, juce::uint32> replaced[] =
    {
        { juce::ComboBox::backgroundColourId,          0xff252525 },
        { juce::ComboBox::textColourId,                0xffffffff },
        { juce::ComboBox::outlineColourId,             0xff181818 },
        { juce::ComboBox::focusedOutlineColourId,      0xff181818 },
        { juce::TextButton::buttonColourId,            0xff4169e1 },
        { juce::TextButton::buttonOnColourId,          0xff00ff7f },
        { juce::TabbedButtonBar::tabOutlineColourId,   0xff181818 },
        { juce::TabbedButtonBar::frontOutlineColourId, 0xff181818 },
        { juce::TextEditor::textColourId,              0xffffffff },
        { juce::TextEditor::backgroundColourId,        0xff252525 },
        { juce::TextEditor::outlineColourId,           0xff252525 },
        { juce::Label::textColourId,                   0xffffffff },
        { juce::GroupComponent::textColourId,          0xffffffff },
    };

    for (const auto& [id, argb] : replaced)
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << "colour id 0x" << juce::String::toHexString (id);

    // Everything else is the base's dark scheme.
    juce::LookAndFeel_V4 base;

    // Each id is cast to int because they come from different enums, and the initializer list
    // needs a single element type.
    for (auto id : { (int) juce::ResizableWindow::backgroundColourId, (int) juce::Slider::trackColourId,
                     (int) juce::Slider::thumbColourId, (int) juce::TextButton::textColourOffId,
                     (int) juce::TextEditor::focusedOutlineColourId, (int) juce::PopupMenu::backgroundColourId })
        EXPECT_EQ (lf.findColour (id), base.findColour (id)) << "colour id 0x" << juce::String::toHexString (id);

    // Pins the inherited track colour to darkTrack, the value the LinearBar test later expects to
    // see in its fill.
    EXPECT_EQ (lf.findColour (juce::Slider::trackColourId).getARGB(), darkTrack);
}

TEST (MyLookAndFeel, TextButtonFontIsHalfTheButtonHeightWithoutCap)
{
    MyLookAndFeel lf;
    juce::TextButton button ("OK");

    // The font height is half the button height with no upper limit: 24 gives 12, 40 gives 20 and
    // 100 still gives 50. The style stays plain and the face stays the default sans serif.
    for (auto [buttonHeight, fontHeight] : { std::pair { 24, 12.0f }, { 40, 20.0f }, { 100, 50.0f } })
    {
        const auto font = lf.getTextButtonFont (button, buttonHeight);
        EXPECT_FLOAT_EQ (font.getHeight(), fontHeight) << "button height " << buttonHeight;
        EXPECT_EQ (font.getStyleFlags(), juce::Font::plain);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }
}

TEST (MyLookAndFeel, ButtonFillIgnoresHoverPressAndDisablement)
{
    MyLookAndFeel lf;
    juce::TextButton button ("Stop All");
    // A 120 x 40 button. Samples at columns 0 and 118 and rows 0 and 39 lie on the fill only if
    // nothing is inset for an outline. (0, 0) and (119, 39) lie outside the radius-10 corners, so
    // they stay transparent.
    button.setBounds (0, 0, 120, 40);

    const auto normal = renderButton (button, lf);

    // Flat fill right to the straight edges, no outline, corners of radius 10.
    for (auto [x, y] : { std::pair { 0, 20 }, { 1, 20 }, { 118, 20 }, { 60, 0 }, { 60, 39 }, { 10, 10 } })
        EXPECT_EQ (argbAt (normal, x, y), 0xff4169e1) << x << ", " << y;

    EXPECT_EQ (normal.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (normal.getPixelAt (119, 39).getAlpha(), 0);

    // The changes build on one button in turn. The disabled step first returns the state to
    // normal, so that render differs from the first one only in being disabled.
    const std::pair<const char*, std::function<void()>> changes[] =
    {
        { "hover",    [&] { button.setState (juce::Button::buttonOver); } },
        { "press",    [&] { button.setState (juce::Button::buttonDown); } },
        { "disabled", [&] { button.setState (juce::Button::buttonNormal); button.setEnabled (false); } },
    };

    for (const auto& [name, change] : changes)
    {
        change();
        const auto changed = renderButton (button, lf);

        // Whole Colours are compared with the first render, including the transparent corner at 0,
        // 0, so the fill, its alpha and the corner shape all have to match.
        for (auto [x, y] : { std::pair { 0, 0 }, { 1, 20 }, { 4, 4 }, { 60, 1 }, { 118, 38 } })
            EXPECT_EQ (changed.getPixelAt (x, y), normal.getPixelAt (x, y)) << name << " at " << x << ", " << y;
    }

    // The button is re-enabled first, so this render differs from the normal one only by the
    // toggle, which switches the fill to buttonOnColourId.
    button.setEnabled (true);
    button.setToggleState (true, juce::dontSendNotification);
    const auto toggled = renderButton (button, lf);

    for (auto [x, y] : { std::pair { 1, 20 }, { 60, 1 }, { 118, 20 } })
        EXPECT_EQ (argbAt (toggled, x, y), springGreen) << x << ", " << y;
}

TEST (MyLookAndFeel, SliderThumbRadiusIsHalfTheCrossSizeUpTo20)
{
    MyLookAndFeel lf;

    struct Case { juce::Slider::SliderStyle style; int width, height, expected; };

    // The expected radius is half the cross size, using integer division and capped at 20. Height
    // is the cross size for horizontal styles and width for vertical ones: 25 gives 12, 41 gives
    // 20, 15 gives 7 and 1 gives 0. For the 30 x 100 Rotary case the expected 15 is half its
    // width.
    const Case cases[] =
    {
        { juce::Slider::LinearBar,            300, 24, 12 },
        { juce::Slider::LinearHorizontal,     300, 25, 12 },
        { juce::Slider::TwoValueHorizontal,   300, 60, 20 },
        { juce::Slider::ThreeValueHorizontal, 300, 41, 20 },
        { juce::Slider::LinearVertical,        50, 300, 20 },
        { juce::Slider::LinearBarVertical,     15, 300, 7 },
        { juce::Slider::TwoValueVertical,      15, 300, 7 },
        { juce::Slider::Rotary,                30, 100, 15 },
        { juce::Slider::LinearHorizontal,     300, 1, 0 },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider (c.style, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, c.width, c.height);
        EXPECT_EQ (lf.getSliderThumbRadius (slider), c.expected) << "style " << (int) c.style
                                                                << ", " << c.width << " x " << c.height;
    }
}

TEST (MyLookAndFeel, TabButtonsShareTheirBarsWidthWithoutOverlap)
{
    MyLookAndFeel lf;

    struct Case { int barWidth, numTabs, expected; };

    // The best width is the bar width divided by the tab count in whole pixels, plus 10: 642 / 4 =
    // 160 → 170, 100 / 3 = 33 → 43, 9 / 10 = 0 → 10. Every tab on a bar gets the same width.
    for (auto c : { Case { 642, 4, 170 }, Case { 100, 3, 43 }, Case { 9, 10, 10 } })
    {
        juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
        bar.setBounds (0, 0, c.barWidth, 30);

        for (int i = 0; i < c.numTabs; ++i)
            bar.addTab ("Tab " + juce::String (i), juce::Colours::grey, -1);

        for (int i = 0; i < c.numTabs; ++i)
            EXPECT_EQ (lf.getTabButtonBestWidth (*bar.getTabButton (i), 30), c.expected)
                << c.barWidth << " / " << c.numTabs;
    }

    // The bar is found further up than the button's parent.
    {
        juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
        bar.setBounds (0, 0, 300, 30);
        bar.addTab ("One", juce::Colours::grey, -1);
        bar.addTab ("Two", juce::Colours::grey, -1);

        juce::Component holder;
        bar.addChildComponent (holder);
        // The button is built with the bar as owner but is parented under holder, so the look must
        // walk further up the ancestors to find the bar: 300 / 2 = 150, plus 10 gives 160.
        juce::TabBarButton nested ("Nested", bar);
        holder.addChildComponent (nested);

        EXPECT_EQ (lf.getTabButtonBestWidth (nested, 30), 160);
    }

    // No bar among the ancestors, or a bar without tabs: the fallback.
    {
        juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
        bar.setBounds (0, 0, 642, 30);

        // The orphan has no parent, so naming bar as its owner is not enough: the fallback width
        // of 50 applies. The same happens under a plain component, and again under a bar with zero
        // tabs.
        juce::TabBarButton orphan ("Orphan", bar);
        EXPECT_EQ (lf.getTabButtonBestWidth (orphan, 30), 50);

        juce::Component notABar;
        notABar.setBounds (0, 0, 642, 30);
        notABar.addChildComponent (orphan);
        EXPECT_EQ (lf.getTabButtonBestWidth (orphan, 30), 50);

        bar.addChildComponent (orphan);
        EXPECT_EQ (lf.getTabButtonBestWidth (orphan, 30), 50);
    }

    // The overlap is 0 at any tab depth, including 0.
    for (auto depth : { 0, 30, 200 })
        EXPECT_EQ (lf.getTabButtonOverlap (depth), 0) << "depth " << depth;
}

//==============================================================================
TEST (MyLookAndFeel, LinearBarFillsFromTheLeftEdgeOnePixelShortOfTheHeight)
{
    MyLookAndFeel lf;
    juce::Slider slider (juce::Slider::LinearBar, juce::Slider::NoTextBox);
    slider.setBounds (0, 0, 70, 30);

    // The track rectangle sits inside a larger 70 x 30 image, so the pixels just outside it can be
    // checked for being left untouched.
    const int x = 10, y = 4, width = 50, height = 20;

    auto draw = [&] (float pos)
    {
        auto image = blankImage (70, 30);
        juce::Graphics g (image);
        lf.drawLinearSlider (g, x, y, width, height, pos, 0.0f, 0.0f, juce::Slider::LinearBar, slider);
        return image;
    };

    // A position equal to x means a fill of zero width, so the render must match a blank image
    // exactly.
    EXPECT_EQ (countDifferentPixels (draw ((float) x), blankImage (70, 30)), 0);

    // A position of x + width fills the whole track, starting at the left edge x.
    const auto full = draw ((float) (x + width));

    // These rows lie between y + 1 and y + height - 2, so they are fully covered and read exactly
    // darkTrack.
    for (auto [px, py] : { std::pair { x, y + 1 }, { x + width - 1, y + 1 }, { x, y + height - 2 }, { 35, 14 } })
        EXPECT_EQ (argbAt (full, px, py), darkTrack) << px << ", " << py;

    // Half a pixel is left at the top and at the bottom.
    EXPECT_NEAR (full.getPixelAt (35, y).getAlpha(), 128, 2);
    // The fill is height - 1 = 19 pixels tall and starts half a pixel down, so the top row y and
    // the bottom row y + 19 are each half covered, with an alpha of about 128.
    EXPECT_NEAR (full.getPixelAt (35, y + height - 1).getAlpha(), 128, 2);

    // One pixel beyond each side of the track rectangle stays fully transparent.
    for (auto [px, py] : { std::pair { x - 1, 14 }, { x + width, 14 }, { 35, y - 1 }, { 35, y + height } })
        EXPECT_EQ (full.getPixelAt (px, py).getAlpha(), 0) << px << ", " << py;

    // A colour set on the slider itself wins.
    slider.setColour (juce::Slider::trackColourId, juce::Colours::red);
    // A colour set on the slider itself overrides the look's track colour, so the fill is looked
    // up through the slider.
    EXPECT_EQ (argbAt (draw ((float) (x + width)), 35, 14), juce::Colours::red.getARGB());
}

TEST (MyLookAndFeel, SlidersMatchTheBaseWhereOnlyTheThumbDiffers)
{
    // Bars and horizontal two-value sliders are the base's drawing exactly; single-value
    // and horizontal three-value sliders are too, as long as the thumb is no larger than
    // the base's and the slider's own thumb colour is the one we always use.
    MyLookAndFeel lf;
    juce::LookAndFeel_V4 base;

    struct Case { juce::Slider::SliderStyle style; int width, height; float pos, minPos, maxPos; };

    const Case cases[] =
    {
        { juce::Slider::LinearBar,            200, 24, 120.0f,   0.0f,   0.0f },
        { juce::Slider::LinearBarVertical,     24, 200, 80.0f,   0.0f,   0.0f },
        { juce::Slider::TwoValueHorizontal,   200, 40,   0.0f,  50.0f, 150.0f },
        { juce::Slider::LinearHorizontal,     200, 24, 120.0f,   0.0f,   0.0f },
        { juce::Slider::LinearVertical,        20, 200, 70.0f,   0.0f,   0.0f },
        { juce::Slider::ThreeValueHorizontal, 200, 24, 100.0f,  40.0f, 160.0f },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider (c.style, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, c.width, c.height);
        // The base draws its thumb in the slider's thumbColourId, so setting that to springGreen
        // makes the base's thumb match the one MyLookAndFeel draws.
        slider.setColour (juce::Slider::thumbColourId, juce::Colour (springGreen));

        // Zero differing pixels means the two looks draw these styles and sizes identically.
        EXPECT_EQ (countDifferentPixels (renderSlider (lf, slider, c.pos, c.minPos, c.maxPos),
                                         renderSlider (base, slider, c.pos, c.minPos, c.maxPos)), 0)
            << "style " << (int) c.style;
    }
}

TEST (MyLookAndFeel, SliderThumbIsSpringGreenWhateverTheSlidersThumbColour)
{
    MyLookAndFeel lf;

    const auto background = juce::Colour (0xff808080);
    const auto track      = juce::Colour (0xff0000ff);
    const auto thumb      = juce::Colour (0xffff0000);

    auto makeSlider = [&] (juce::Slider::SliderStyle style, int width, int height)
    {
        auto slider = std::make_unique<juce::Slider> (style, juce::Slider::NoTextBox);
        slider->setBounds (0, 0, width, height);
        slider->setColour (juce::Slider::backgroundColourId, background);
        slider->setColour (juce::Slider::trackColourId, track);
        slider->setColour (juce::Slider::thumbColourId, thumb);
        return slider;
    };

    {
        // 60 high: track width 6, thumb 20 across (the base would stop at 12).
        auto slider = makeSlider (juce::Slider::LinearHorizontal, 200, 60);
        // The track is filled from the left up to position 100, and the thumb is centred at 100,
        // 30.
        const auto image = renderSlider (lf, *slider, 100.0f, 0.0f, 0.0f);

        EXPECT_EQ (argbAt (image, 100, 30), springGreen);
        // Row 21 is 9 pixels above the centre, inside a thumb 20 across. Row 18, checked next, is
        // 12 above and outside it, so it stays transparent.
        EXPECT_EQ (argbAt (image, 100, 21), springGreen);
        EXPECT_EQ (image.getPixelAt (100, 18).getAlpha(), 0);
        // Left of the thumb the track shows its filled trackColourId; right of it the track shows
        // backgroundColourId.
        EXPECT_EQ (argbAt (image, 50, 30), track.getARGB());
        EXPECT_EQ (argbAt (image, 150, 30), background.getARGB());
        // With a track 6 wide centred on row 30, row 28 is inside it, while row 26 is 4 pixels
        // from the centre, outside it and transparent.
        EXPECT_EQ (argbAt (image, 150, 28), background.getARGB());
        EXPECT_EQ (image.getPixelAt (150, 26).getAlpha(), 0);
    }

    {
        auto slider = makeSlider (juce::Slider::ThreeValueHorizontal, 200, 60);
        // A three-value slider with its range markers at 40 and 160 and its value at 100.
        const auto image = renderSlider (lf, *slider, 100.0f, 40.0f, 160.0f);

        EXPECT_EQ (argbAt (image, 100, 30), springGreen);
        EXPECT_EQ (argbAt (image, 100, 21), springGreen);
        // The fill runs from the minimum marker to the value, so 70 is filled and 130 shows the
        // background.
        EXPECT_EQ (argbAt (image, 70, 30), track.getARGB());
        EXPECT_EQ (argbAt (image, 130, 30), background.getARGB());

        // The horizontal range markers stay pointers in the slider's thumb colour.
        EXPECT_EQ (argbAt (image, 40, 22), thumb.getARGB());
        EXPECT_EQ (argbAt (image, 160, 38), thumb.getARGB());
    }
}

TEST (MyLookAndFeel, VerticalRangeMarkersAreSpringGreenCirclesBesideTheTrack)
{
    MyLookAndFeel lf;

    for (auto style : { juce::Slider::TwoValueVertical, juce::Slider::ThreeValueVertical })
    {
        // 60 wide: track width 6 centred on x = 30, markers 20 across.
        juce::Slider slider (style, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, 60, 200);
        slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff808080));
        slider.setColour (juce::Slider::trackColourId, juce::Colour (0xff0000ff));
        slider.setColour (juce::Slider::thumbColourId, juce::Colours::red);

        // In vertical sliders a larger y is lower, so minPos 150 is the lower marker and maxPos 50
        // the upper one, with the value at 100.
        const auto image = renderSlider (lf, slider, 100.0f, 150.0f, 50.0f);

        // The minimum's circle spans x 7..27 left of the track, the maximum's 33.12..53.12 right of it.
        for (auto [px, py] : { std::pair { 17, 150 }, { 8, 150 }, { 25, 150 }, { 17, 141 }, { 17, 158 },
                                         { 43, 50 },  { 34, 50 },  { 51, 50 },  { 43, 41 },  { 43, 58 } })
            EXPECT_EQ (argbAt (image, px, py), springGreen) << "style " << (int) style << " at " << px << ", " << py;

        // Just beyond each circle stays transparent. So does the spot at each marker's row on the
        // other side of the track, which shows each marker is drawn on one side only.
        for (auto [px, py] : { std::pair { 5, 150 }, { 17, 138 }, { 55, 50 }, { 43, 38 }, { 17, 50 }, { 43, 150 } })
            EXPECT_EQ (image.getPixelAt (px, py).getAlpha(), 0) << "style " << (int) style << " at " << px << ", " << py;

        // The track between the markers is left clear of them.
        EXPECT_EQ (argbAt (image, 30, 150), 0xff0000ff);
        // At the maximum's row the track is filled for the two-value style, which fills between
        // the markers. The three-value style shows the background there, since its fill stops at
        // the value at 100.
        EXPECT_EQ (argbAt (image, 30, 50), style == juce::Slider::TwoValueVertical ? 0xff0000ff : 0xff808080);

        if (style == juce::Slider::ThreeValueVertical)
        {
            // Only the three-value style draws a thumb at the value, and it is springGreen.
            EXPECT_EQ (argbAt (image, 30, 100), springGreen);
        }

        // No pixel anywhere uses the slider's red thumb colour, so neither the markers nor the
        // thumb read thumbColourId.
        for (int py = 0; py < 200; ++py)
            for (int px = 0; px < 60; ++px)
                EXPECT_NE (argbAt (image, px, py), juce::Colours::red.getARGB()) << px << ", " << py;
    }
}
