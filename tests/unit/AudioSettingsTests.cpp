/*
 * Exercises the AudioSettings page: eight volume sliders, four input-mix toggles, and the Live
 * Control and Amp Power toggles. Checked are its fixed layout, which controls each product mode
 * enables, and what a user change does. A change rewrites a line in the OutputComponent document
 * and, only while Live Control is on and the Communicator's port is open, sends one frame to a
 * FakeBoard. AudioPageTest connects page and document at construction. useProduct puts document,
 * communicator and page into one mode, and openLink hands the page the open communicator. The set
 * and reset methods used for loading change controls without writing or sending.
 */
#include <gtest/gtest.h>

#include "support/ComponentTesting.h"

#include "pages/AudioSettings.h"
#include "document/OutputComponent.h"
#include "serial/Communicator.h"
#include "support/FakeBoard.h"

#include <algorithm>
#include <functional>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** Types a value into a slider's text box and presses return. */
    void type (juce::Slider& slider, const juce::String& text)
    {
        // The first Label child is the slider's text box. Setting its text synchronously makes the
        // slider take, limit and report the new value before this returns.
        for (auto* child : slider.getChildren())
        {
            if (auto* valueBox = dynamic_cast<juce::Label*> (child))
            {
                valueBox->setText (text, juce::sendNotificationSync);
                return;
            }
        }

        // Records a fatal failure; only this helper returns, and the calling test runs on.
        FAIL() << "the slider has no text box";
    }

    // Document lines carry CRLF ends, so expected lines get them too.
    juce::String lineEnd (const juce::String& text)    { return text + "\r\n"; }

    //==============================================================================
    class AudioPageTest  : public ::testing::Test
    {
    protected:
        AudioPageTest()
        {
            // From here on, user changes write into document.
            page.setOutputComponent (&document);
        }

        /** Document, page and link in a product mode, as a product change leaves them. */
        void useProduct (int mode)
        {
            // The document gets its mode before its reset, so the reset builds that product's
            // default document, which defaultDocumentWith rebuilds too.
            document.setMode (mode);
            document.resetDocument();
            communicator.mode = mode;
            page.setMode (mode);
            // The reset also switches Live Control off, which is why tests call
            // switchLiveControlOn after this.
            page.resetControls();
        }

        /** The link to the fake board open and given to the page, as the main panel does. */
        void openLink()
        {
            // A failed open ends only this helper; the calling test continues without a link.
            ASSERT_TRUE (communicator.openPort (board.getFriendlyName()));
            page.setCommunicator (&communicator);
            page.setLiveControlEnabled (true);
        }

        void switchLiveControlOn()
        {
            // A click toggles, so clicking while already on would switch Live Control off.
            if (! page.liveToggleButton->getToggleState())
                clickToggle (*page.liveToggleButton);

            ASSERT_TRUE (page.isLiveControlOn());
        }

        /** The frames the board receives from now on, once count of them arrived. */
        std::vector<Bytes> framesAfter (std::function<void()> action, size_t expectedBytes)
        {
            // Cleared first so only the action's frames are returned. The wait is on a byte count,
            // which callers take from the expected frame sizes.
            board.clearReceived();
            action();
            EXPECT_TRUE (board.waitForBytes (expectedBytes));
            return board.getReceivedFrames();
        }

        /** True when the board receives nothing for a while after the action. */
        bool nothingSentBy (std::function<void()> action)
        {
            board.clearReceived();
            action();
            // Any bytes arriving during the quiet wait make this false.
            return board.waitForQuiet (150).empty();
        }

        /** The product's default document with these lines at the insertion place, in this order. */
        juce::StringArray defaultDocumentWith (const juce::StringArray& linesAtTop) const
        {
            auto expected = InitFile::createDefaultDocument (document.getMode());
            // For pendaluxMode the lines go to the very top; for the other modes they go after the
            // default document's first line.
            expected.strings.insertArray (document.getMode() == pendaluxMode ? 0 : 1, linesAtTop.begin(), linesAtTop.size());
            return expected;
        }

        // output is 1-based, matching the slider names: volumeSlider (1) is volumeSlider1.
        juce::Slider& volumeSlider (int output)
        {
            juce::Slider* sliders[] = { page.volumeSlider1.get(), page.volumeSlider2.get(), page.volumeSlider3.get(),
                                        page.volumeSlider4.get(), page.volumeSlider5.get(), page.volumeSlider6.get(),
                                        page.volumeSlider7.get(), page.volumeSlider8.get() };
            return *sliders[output - 1];
        }

        FakeBoard board { 7 };
        Communicator communicator;
        OutputComponent document;
        // Declared last, so it is destroyed first, before the document and communicator it points
        // at.
        AudioSettings page;
    };
}

//==============================================================================
TEST (AudioSettingsPage, IsBuiltWithItsControlsInCreationOrder)
{
    // A page straight from construction, with no mode, document or link set.
    AudioSettings page;

    const juce::String volumeTip ("The gain (or attenuation) that will be applied to the audio mixed to this output or output pair.");
    const juce::String mixTip ("Korvane only.\n\nWhen checked, the audio input pair will be mixed into the output pair ");

    struct Expected
    {
        juce::Component* component;
        const char* name;
        juce::Rectangle<int> bounds;
        juce::String text, tooltip;
        bool enabled;
    };

    // In child order. Sliders and labels 1 to 4 are enabled and 5 to 8 are not, which matches the
    // default korvaneStereoMode with four outputs. Live Control and Amp Power start disabled.
    const Expected expected[] =
    {
        { page.volumeSlider1.get(), "new slider", { 173, 39, 176, 24 }, {}, volumeTip, true },
        { page.volumeLabel1.get(),  "new label",  { 169, 15, 150, 24 }, "Output 1 Volume (dB)", {}, true },
        { page.volumeSlider2.get(), "new slider", { 173, 91, 176, 24 }, {}, volumeTip, true },
        { page.volumeLabel2.get(),  "new label",  { 169, 67, 150, 24 }, "Output 2 Volume (dB)", {}, true },
        { page.volumeSlider3.get(), "new slider", { 173, 144, 176, 24 }, {}, volumeTip, true },
        { page.volumeLabel3.get(),  "new label",  { 167, 120, 150, 24 }, "Output 3 Volume (dB)", {}, true },
        { page.volumeSlider4.get(), "new slider", { 173, 196, 176, 24 }, {}, volumeTip, true },
        { page.volumeLabel4.get(),  "new label",  { 168, 172, 150, 24 }, "Output 4 Volume (dB)", {}, true },
        { page.volumeSlider5.get(), "new slider", { 417, 38, 176, 24 }, {}, volumeTip, false },
        { page.volumeLabel5.get(),  "new label",  { 413, 14, 150, 24 }, "Output 5 Volume (dB)", {}, false },
        { page.volumeSlider6.get(), "new slider", { 417, 90, 176, 24 }, {}, volumeTip, false },
        { page.volumeLabel6.get(),  "new label",  { 413, 66, 150, 24 }, "Output 6 Volume (dB)", {}, false },
        { page.volumeSlider7.get(), "new slider", { 417, 143, 176, 24 }, {}, volumeTip, false },
        { page.volumeLabel7.get(),  "new label",  { 411, 119, 150, 24 }, "Output 7 Volume (dB)", {}, false },
        { page.volumeSlider8.get(), "new slider", { 417, 195, 176, 24 }, {},
          "The gain (or attenuation) that will be applied to the  audio mixed to this output or output pair.", false },
        { page.volumeLabel8.get(),  "new label",  { 412, 171, 150, 24 }, "Output 8 Volume (dB)", {}, false },
        { page.mixToggleButton1.get(), "new toggle button", { 333, 236, 72, 24 }, "1/2", mixTip + "1 and 2.", true },
        { page.mixToggleButton2.get(), "new toggle button", { 405, 236, 72, 24 }, "3/4", mixTip + "3 and 4.", true },
        { page.mixToggleButton3.get(), "new toggle button", { 476, 236, 71, 24 }, "5/6", mixTip + "5 and 6.", true },
        { page.mixToggleButton4.get(), "new toggle button", { 544, 236, 71, 24 }, "7/8", mixTip + "7 and 8.", true },
        { page.mixLabel.get(), "new label", { 170, 236, 160, 24 }, "Audio IN mixed to Out", {}, true },
        { page.liveToggleButton.get(), "live toggle button", { 32, 38, 112, 24 }, "Live Control",
          "If a serial port is available and this box is checked, then all changes made on this tab will also be sent "
          "to the Pendalux or Korvane and you will hear the results immediately.\n\n"
          "This toggle is not available if there is no active serial port open or available.", false },
        { page.ampToggleButton.get(), "amp toggle button", { 32, 73, 150, 24 }, "Amp Power",
          "Pendalux only!\n\nUse this toggle to enable power to the Pendalux's on-board mono audio amplifier.\n\n"
          "When using the Pendalux's audio amp, limit your power supply input voltage to 9V or less to avoid "
          "overheating the 5V regulator, or bypass the regulator by closing the solder jumper and providing 5V "
          "to the serial connector .", false },
    };

    // Asserted, because the loop below reads children by position.
    ASSERT_EQ (page.getNumChildComponents(), juce::numElementsInArray (expected));
    EXPECT_EQ (page.getWidth(), 600);
    EXPECT_EQ (page.getHeight(), 400);

    for (int i = 0; i < juce::numElementsInArray (expected); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (page.getChildComponent (i), e.component);
        EXPECT_EQ (e.component->getName(), e.name);
        EXPECT_EQ (e.component->getBounds(), e.bounds);
        EXPECT_TRUE (e.component->isVisible());
        EXPECT_EQ (e.component->isEnabled(), e.enabled);

        // Every slider shares the -50 to 10 dB range with a step of 1. This is why later tests see
        // typed 25 become 10, -80 become -50, and 4.4 become 4.
        if (auto* slider = dynamic_cast<juce::Slider*> (e.component))
        {
            EXPECT_EQ (slider->getTooltip(), e.tooltip);
            EXPECT_EQ (slider->getSliderStyle(), juce::Slider::LinearBar);
            EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxLeft);
            EXPECT_TRUE (slider->isTextBoxEditable());
            EXPECT_EQ (slider->getTextBoxWidth(), 80);
            EXPECT_EQ (slider->getTextBoxHeight(), 20);
            EXPECT_DOUBLE_EQ (slider->getMinimum(), -50.0);
            EXPECT_DOUBLE_EQ (slider->getMaximum(), 10.0);
            EXPECT_DOUBLE_EQ (slider->getInterval(), 1.0);
            EXPECT_DOUBLE_EQ (slider->getValue(), 0.0);
        }
        else if (auto* button = dynamic_cast<juce::ToggleButton*> (e.component))
        {
            EXPECT_EQ (button->getButtonText(), e.text);
            EXPECT_EQ (button->getTooltip(), e.tooltip);
            EXPECT_TRUE (button->getClickingTogglesState());
            EXPECT_FALSE (button->getToggleState());
        }
        else if (auto* label = dynamic_cast<juce::Label*> (e.component))
        {
            EXPECT_EQ (label->getText(), e.text);
            EXPECT_EQ (label->getTooltip(), "");
            EXPECT_TRUE (isWindowLabel (*label));
        }
        else
        {
            ADD_FAILURE() << "unexpected kind of control";
        }
    }

    EXPECT_EQ (page.getMode(), korvaneStereoMode);
    EXPECT_FALSE (page.isLiveControlOn());
    EXPECT_EQ (page.getOutputComponent(), nullptr);
    EXPECT_EQ (page.getCommunicator(), nullptr);

    // The layout is the page's own: resized() puts every control back.
    page.volumeSlider8->setBounds (0, 0, 10, 10);
    page.resized();
    EXPECT_EQ (page.volumeSlider8->getBounds(), juce::Rectangle<int> (417, 195, 176, 24));
}

TEST (AudioSettingsPage, EnablementFollowsTheProductAndNothingElse)
{
    AudioSettings page;

    // What each control's enablement depends on: volume output n, the mix group or Amp Power.
    struct Control { juce::Component* component; int output; bool mix, amp; };
    // Each control's dependency: a volume output number, the mix group, or Amp Power; live toggle
    // excluded, since it follows setLiveControlEnabled only.
    const Control controls[] =
    {
        { page.volumeSlider1.get(), 1, false, false }, { page.volumeLabel1.get(), 1, false, false },
        { page.volumeSlider2.get(), 2, false, false }, { page.volumeLabel2.get(), 2, false, false },
        { page.volumeSlider3.get(), 3, false, false }, { page.volumeLabel3.get(), 3, false, false },
        { page.volumeSlider4.get(), 4, false, false }, { page.volumeLabel4.get(), 4, false, false },
        { page.volumeSlider5.get(), 5, false, false }, { page.volumeLabel5.get(), 5, false, false },
        { page.volumeSlider6.get(), 6, false, false }, { page.volumeLabel6.get(), 6, false, false },
        { page.volumeSlider7.get(), 7, false, false }, { page.volumeLabel7.get(), 7, false, false },
        { page.volumeSlider8.get(), 8, false, false }, { page.volumeLabel8.get(), 8, false, false },
        { page.mixToggleButton1.get(), 0, true, false }, { page.mixToggleButton2.get(), 0, true, false },
        { page.mixToggleButton3.get(), 0, true, false }, { page.mixToggleButton4.get(), 0, true, false },
        { page.mixLabel.get(), 0, true, false }, { page.ampToggleButton.get(), 0, false, true },
    };

    struct Product { int mode; int outputs; bool mix, amp; };
    // Outputs per mode: 1 with the amplifier for pendaluxMode, 4 with mixing for
    // korvaneStereoMode, 8 with mixing for korvaneMonoMode.
    const Product products[] = { { pendaluxMode, 1, false, true }, { korvaneStereoMode, 4, true, false },
                                 { korvaneMonoMode, 8, true, false } };

    // Values stay as they are, also on disabled controls.
    page.setVolumeSlider (6, -7);
    // 0x0f sets all four mix toggles.
    page.setInputMixToggles (0x0f);
    page.setAmpPowerToggle (true);

    // Run with the live toggle both disabled and enabled, to show it changes nothing but its own
    // enablement.
    for (bool liveEnabled : { false, true })
    {
        page.setLiveControlEnabled (liveEnabled);

        for (auto& p : products)
        {
            SCOPED_TRACE (p.mode);
            page.setMode (p.mode);
            EXPECT_EQ (page.getMode(), p.mode);

            for (auto& c : controls)
            {
                // For example, in pendaluxMode volumeSlider2 has output 2 > 1 and is disabled,
                // while ampToggleButton follows p.amp and is enabled.
                const bool expected = c.mix ? p.mix : (c.amp ? p.amp : c.output <= p.outputs);
                EXPECT_EQ (c.component->isEnabled(), expected) << c.component->getName();
                EXPECT_TRUE (c.component->isVisible());
            }

            EXPECT_EQ (page.liveToggleButton->isEnabled(), liveEnabled);
            EXPECT_DOUBLE_EQ (page.volumeSlider7->getValue(), -7.0);
            EXPECT_EQ (page.getInputMixFlags(), 0x0f);
            EXPECT_TRUE (page.ampToggleButton->getToggleState());
        }
    }

    // A mode that names no product is kept but enables nothing differently.
    page.setMode (7);
    EXPECT_EQ (page.getMode(), 7);
    EXPECT_TRUE (page.volumeSlider8->isEnabled());
    EXPECT_FALSE (page.ampToggleButton->isEnabled());
}

//==============================================================================
TEST_F (AudioPageTest, LiveVolumeChangesRewriteTheLineThenSendTheFrame)
{
    openLink();

    struct Step
    {
        int mode, output;
        const char* typed;
        double expectedValue;
        juce::StringArray expectedLinesAtTop;
        Bytes expectedFrame;
    };

    // Each step gives the mode, the 1-based output, the text typed, the value after the slider
    // limits and rounds it, the lines expected at the insertion place, and the single frame. The
    // dB value goes as a 16-bit two's complement, low byte first: -10 is 0xfff6, sent as 0xf6 then
    // 0xff. In the Korvane modes the byte before it is output - 1. A value of 0 leaves no line. A
    // new line goes above earlier ones, as #VOL5 above #VOL8 shows.
    const Step steps[] =
    {
        { korvaneStereoMode, 3, "-10", -10, { "#VOL3 -10" }, { 0xf0, 0xaa, 0x08, 0x05, 0x02, 0xf6, 0xff, 0x55 } },
        { korvaneStereoMode, 3, "0",     0, {},              { 0xf0, 0xaa, 0x08, 0x05, 0x02, 0x00, 0x00, 0x55 } },
        { korvaneStereoMode, 1, "25",   10, { "#VOL1 10" },  { 0xf0, 0xaa, 0x08, 0x05, 0x00, 0x0a, 0x00, 0x55 } },
        { korvaneMonoMode,   8, "-50", -50, { "#VOL8 -50" }, { 0xf0, 0xaa, 0x08, 0x05, 0x07, 0xce, 0xff, 0x55 } },
        { korvaneMonoMode,   5, "-80", -50, { "#VOL5 -50", "#VOL8 -50" }, { 0xf0, 0xaa, 0x08, 0x05, 0x04, 0xce, 0xff, 0x55 } },
        { pendaluxMode,      1, "-6",   -6, { "#VOLM -6" },  { 0xf0, 0xaa, 0x07, 0x05, 0xfa, 0xff, 0x55 } },
        { pendaluxMode,      1, "4.4",   4, { "#VOLM 4" },   { 0xf0, 0xaa, 0x07, 0x05, 0x04, 0x00, 0x55 } },
    };

    // -1 matches no mode, so the first step always sets up its product.
    int currentMode = -1;

    for (auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.mode) + ": output " + juce::String (s.output) + " <- " + s.typed);

        // Only on a change of mode, so lines from earlier steps of the same mode stay in the
        // document.
        if (s.mode != currentMode)
        {
            useProduct (s.mode);
            switchLiveControlOn();
            currentMode = s.mode;
        }

        auto& slider = volumeSlider (s.output);
        // Waits for exactly the expected frame's byte count.
        const auto frames = framesAfter ([&] { type (slider, s.typed); }, s.expectedFrame.size());

        EXPECT_DOUBLE_EQ (slider.getValue(), s.expectedValue);
        ASSERT_EQ (frames.size(), 1u);
        EXPECT_EQ (frames[0], s.expectedFrame);

        juce::StringArray linesAtTop;

        for (auto& line : s.expectedLinesAtTop)
            linesAtTop.add (lineEnd (line));

        EXPECT_EQ (document.lines, defaultDocumentWith (linesAtTop));
    }
}

TEST_F (AudioPageTest, DraggingSendsOneFrameForEveryValueOnTheWay)
{
    openLink();
    useProduct (korvaneStereoMode);
    switchLiveControlOn();
    board.clearReceived();

    // 176 pixels wide; the press at 88 is its middle.
    auto& slider = *page.volumeSlider2;
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto downTime = juce::Time::getCurrentTime();

    // An event at x, kept at y 12 inside the 24-pixel height, with the press fixed at (88, 12) and
    // the left button held; dragged marks movement since the press.
    auto mouseAt = [&] (float x, bool dragged)
    {
        return juce::MouseEvent (source, { x, 12.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &slider, &slider, juce::Time::getCurrentTime(),
                                 { 88.0f, 12.0f }, downTime, 1, dragged);
    };

    // Pressed in the middle, dragged to the right-hand end and back to the left-hand end,
    // without letting go; every value the slider takes on the way is a change it reports.
    std::vector<int> valuesShown;

    // Records each distinct value in order. Starting from 0, a value equal to the last recorded
    // one adds nothing.
    auto record = [&]
    {
        const auto value = (int) slider.getValue();

        if (value != (valuesShown.empty() ? 0 : valuesShown.back()))
            valuesShown.push_back (value);
    };

    slider.mouseDown (mouseAt (88.0f, false));
    record();

    for (float x = 88.0f; x <= 176.0f; x += 0.5f)
    {
        slider.mouseDrag (mouseAt (x, true));
        record();
    }

    for (float x = 176.0f; x >= 0.0f; x -= 0.5f)
    {
        slider.mouseDrag (mouseAt (x, true));
        record();
    }

    // More than 20 changes, ending at the minimum and passing the maximum on the way.
    ASSERT_GT (valuesShown.size(), 20u);
    EXPECT_EQ (valuesShown.back(), -50);
    EXPECT_NE (std::find (valuesShown.begin(), valuesShown.end(), 10), valuesShown.end());

    // Nothing waits for the mouse to be released.
    ASSERT_TRUE (board.waitForBytes (8 * valuesShown.size()));
    const auto frames = board.getReceivedFrames();
    ASSERT_EQ (frames.size(), valuesShown.size());

    for (size_t i = 0; i < frames.size(); ++i)
    {
        // Same encoding as the typed steps: -50 becomes 0xffce, sent as 0xce then 0xff.
        const auto dB = (juce::uint16) (juce::int16) valuesShown[i];
        EXPECT_EQ (frames[i], (Bytes { 0xf0, 0xaa, 0x08, 0x05, 0x01, (juce::uint8) (dB & 0xff), (juce::uint8) (dB >> 8), 0x55 }))
            << "frame " << i;
    }

    // Only the final value is left in the document.
    EXPECT_EQ (document.lines, defaultDocumentWith ({ "#VOL2 -50\r\n" }));
    // Released only after the checks, showing that the frames did not depend on it.
    slider.mouseUp (mouseAt (0.0f, true));
}

TEST_F (AudioPageTest, MixTogglesWriteTheirFlagsAndSendThem)
{
    openLink();

    struct Step { juce::ToggleButton* toggle; int flags; };
    // Toggle n controls bit n - 1. Toggle 1 gives 1, toggle 4 adds 8 for 9, toggle 2 adds 2 for
    // 11, then clearing 1, 2 and 4 gives 10, 8 and 0.
    const Step steps[] = { { page.mixToggleButton1.get(), 1 }, { page.mixToggleButton4.get(), 9 },
                           { page.mixToggleButton2.get(), 11 }, { page.mixToggleButton1.get(), 10 },
                           { page.mixToggleButton2.get(), 8 }, { page.mixToggleButton4.get(), 0 } };

    for (int mode : { korvaneStereoMode, korvaneMonoMode })
    {
        useProduct (mode);
        switchLiveControlOn();

        for (auto& s : steps)
        {
            SCOPED_TRACE (juce::String (mode) + ": flags " + juce::String (s.flags));
            const auto frames = framesAfter ([&] { clickToggle (*s.toggle); }, 6);

            EXPECT_EQ (page.getInputMixFlags(), s.flags);
            ASSERT_EQ (frames.size(), 1u);
            EXPECT_EQ (frames[0], (Bytes { 0xf0, 0xaa, 0x06, 0x0f, (juce::uint8) s.flags, 0x55 }));
            // Flags of 0 remove the #IMIX line altogether.
            EXPECT_EQ (document.lines, s.flags == 0 ? defaultDocumentWith ({})
                                                    : defaultDocumentWith ({ "#IMIX " + juce::String (s.flags) + "\r\n" }));
        }
    }
}

TEST_F (AudioPageTest, AmpPowerOnThePendaluxWritesTheTopLineAndSwitchesTheAmplifier)
{
    openLink();
    useProduct (pendaluxMode);
    switchLiveControlOn();

    // A volume line first, so that "#SPKR 1" has to go above it.
    auto frames = framesAfter ([&] { type (*page.volumeSlider1, "-3"); }, 7);
    ASSERT_EQ (frames.size(), 1u);

    // Switching on sends 0x01 and adds the line above the volume line.
    frames = framesAfter ([&] { clickToggle (*page.ampToggleButton); }, 6);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0], (Bytes { 0xf0, 0xaa, 0x06, 0x09, 0x01, 0x55 }));
    EXPECT_EQ (document.lines, defaultDocumentWith ({ "#SPKR 1\r\n", "#VOLM -3\r\n" }));

    // Switching off sends 0x00 and removes the line.
    frames = framesAfter ([&] { clickToggle (*page.ampToggleButton); }, 6);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0], (Bytes { 0xf0, 0xaa, 0x06, 0x09, 0x00, 0x55 }));
    EXPECT_EQ (document.lines, defaultDocumentWith ({ "#VOLM -3\r\n" }));
}

TEST_F (AudioPageTest, WithLiveControlOffOnlyTheDocumentChanges)
{
    openLink();
    useProduct (korvaneMonoMode);

    // The link is open, but with Live Control off nothing goes out.
    EXPECT_TRUE (nothingSentBy ([&]
    {
        type (*page.volumeSlider6, "-20");
        clickToggle (*page.mixToggleButton3);
    }));
    // The later change, the mix toggle, sits above the earlier volume line.
    EXPECT_EQ (document.lines, defaultDocumentWith ({ "#IMIX 4\r\n", "#VOL6 -20\r\n" }));

    // Switching Live Control on sends nothing; only the next change goes out.
    EXPECT_TRUE (nothingSentBy ([&] { clickToggle (*page.liveToggleButton); }));
    EXPECT_TRUE (page.isLiveControlOn());

    // Output 6 gives 0x05, and -21 is 0xffeb, sent as 0xeb then 0xff.
    auto frames = framesAfter ([&] { type (*page.volumeSlider6, "-21"); }, 8);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0], (Bytes { 0xf0, 0xaa, 0x08, 0x05, 0x05, 0xeb, 0xff, 0x55 }));

    // Disabling the toggle (a failed open) leaves it on; switching it off stops the sends.
    page.setLiveControlEnabled (false);
    EXPECT_TRUE (page.isLiveControlOn());
    EXPECT_TRUE (page.liveToggleButton->getToggleState());
    page.setLiveControlEnabled (true);

    // The click switches Live Control off. Toggle 3 is clicked again, which clears its flag and
    // removes the #IMIX line, while -22 replaces the volume line.
    EXPECT_TRUE (nothingSentBy ([&]
    {
        clickToggle (*page.liveToggleButton);
        type (*page.volumeSlider6, "-22");
        clickToggle (*page.mixToggleButton3);
    }));
    EXPECT_FALSE (page.isLiveControlOn());
    EXPECT_EQ (document.lines, defaultDocumentWith ({ "#VOL6 -22\r\n" }));

    // Pendalux amplifier, too.
    useProduct (pendaluxMode);
    // useProduct left Live Control off, so the amplifier only writes its line.
    EXPECT_TRUE (nothingSentBy ([&] { clickToggle (*page.ampToggleButton); }));
    EXPECT_EQ (document.lines, defaultDocumentWith ({ "#SPKR 1\r\n" }));
}

TEST_F (AudioPageTest, LiveChangesWithoutAnOpenLinkOnlyWriteTheDocument)
{
    // Live Control switched on while the page has no link yet.
    useProduct (korvaneStereoMode);
    // The toggle must be enabled before it can be clicked on; the page still has no communicator.
    page.setLiveControlEnabled (true);
    switchLiveControlOn();
    // With no link, the change is still written.
    type (*page.volumeSlider4, "-9");
    EXPECT_EQ (document.lines, defaultDocumentWith ({ "#VOL4 -9\r\n" }));

    // The link opened once and closed again: the page still points at it.
    openLink();
    // The page keeps its pointer to the closed communicator.
    communicator.closePort();
    EXPECT_TRUE (nothingSentBy ([&]
    {
        type (*page.volumeSlider4, "-8");
        clickToggle (*page.mixToggleButton1);
    }));
    EXPECT_EQ (document.lines, defaultDocumentWith ({ "#IMIX 1\r\n", "#VOL4 -8\r\n" }));

    // A link that opens again gets the later changes without Live Control being touched.
    ASSERT_TRUE (communicator.openPort (board.getFriendlyName()));
    // Output 4 gives 0x03, and -7 is 0xfff9, sent as 0xf9 then 0xff.
    const auto frames = framesAfter ([&] { type (*page.volumeSlider4, "-7"); }, 8);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0], (Bytes { 0xf0, 0xaa, 0x08, 0x05, 0x03, 0xf9, 0xff, 0x55 }));
}

TEST_F (AudioPageTest, ResetsAndLoadSettersWriteNothingAndSendNothing)
{
    openLink();
    useProduct (korvaneMonoMode);
    switchLiveControlOn();
    type (*page.volumeSlider2, "-5");
    clickToggle (*page.mixToggleButton2);
    // Waits for the two frames (8 and 6 bytes) so they do not arrive during the quiet check below.
    board.waitForBytes (8 + 6);

    const auto documentBefore = document.lines;

    EXPECT_TRUE (nothingSentBy ([&]
    {
        // Index 2 is volumeSlider3, and -60 is limited to -50; index 7 is volumeSlider8.
        EXPECT_TRUE (page.setVolumeSlider (2, -60));
        EXPECT_TRUE (page.setVolumeSlider (7, 3));
        // 0x1a keeps only its low four bits, 0x0a, which turns on toggles 2 and 4.
        EXPECT_TRUE (page.setInputMixToggles (0x1a));
        EXPECT_TRUE (page.setAmpPowerToggle (true));
    }));

    EXPECT_DOUBLE_EQ (page.volumeSlider3->getValue(), -50.0);   // kept within the slider's range
    EXPECT_DOUBLE_EQ (page.volumeSlider8->getValue(), 3.0);
    EXPECT_EQ (page.getInputMixFlags(), 0x0a);                   // bits above 3 set nothing
    EXPECT_TRUE (page.ampToggleButton->getToggleState());
    EXPECT_EQ (document.lines, documentBefore);

    // An index outside 0 to 7 changes no slider.
    std::vector<double> valuesBefore;

    for (int output = 1; output <= 8; ++output)
        valuesBefore.push_back (volumeSlider (output).getValue());

    // Outside 0 to 7, so every value stays as recorded above.
    page.setVolumeSlider (8, 9);
    page.setVolumeSlider (-1, 9);

    for (int output = 1; output <= 8; ++output)
        EXPECT_DOUBLE_EQ (volumeSlider (output).getValue(), valuesBefore[(size_t) output - 1]);

    // A product change: mode and reset.
    EXPECT_TRUE (nothingSentBy ([&]
    {
        // Together these reset every control and switch Live Control off but leave it enabled. The
        // document is left alone, since its own reset is separate.
        page.setMode (korvaneStereoMode);
        page.resetControls();
    }));

    for (int output = 1; output <= 8; ++output)
        EXPECT_DOUBLE_EQ (volumeSlider (output).getValue(), 0.0);

    EXPECT_EQ (page.getInputMixFlags(), 0);
    EXPECT_FALSE (page.ampToggleButton->getToggleState());
    EXPECT_FALSE (page.liveToggleButton->getToggleState());
    EXPECT_FALSE (page.isLiveControlOn());
    EXPECT_TRUE (page.liveToggleButton->isEnabled());
    EXPECT_EQ (document.lines, documentBefore);

    // With Live Control off after the reset, the next change is written only.
    EXPECT_TRUE (nothingSentBy ([&] { type (*page.volumeSlider1, "1"); }));
}

TEST (AudioSettingsPage, FollowsTheUserWithoutADocument)
{
    OutputComponent document;
    AudioSettings page;
    // Setting a document and setting null are both reported back as set.
    page.setOutputComponent (&document);
    EXPECT_EQ (page.getOutputComponent(), &document);

    page.setOutputComponent (nullptr);
    EXPECT_EQ (page.getOutputComponent(), nullptr);

    // Without a document the page still follows the user and writes nowhere.
    page.volumeSlider1->setValue (-4, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (page.volumeSlider1->getValue(), -4.0);
}
