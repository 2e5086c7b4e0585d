/*
 * Tests the help box that shows the whole tooltip of whatever control the real pointer rests on,
 * and the look that keeps a button's fill still. Each test builds a small desktop window of tipped
 * and untipped controls beside a HelpComponent, waits for the window manager to settle it, then
 * moves and presses the real pointer. Results are awaited by running the message loop until the
 * box's text matches, never by plain sleeps, because the box only changes while messages are
 * handled. The cases cover a tip appearing, the box emptying where there is no tip, the box left
 * untouched for an equal tip, a modal component emptying it, and the button fill ignoring hover,
 * press and focus.
 */
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "main/HelpComponent.h"
#include "support/ComponentTesting.h"
#include "support/RealPointer.h"
#include "main/MyLookAndFeel.h"


namespace
{
    // Given to two buttons, so moving between them shows whether the box is set again for an equal
    // tip.
    const juce::String addTip  = "Adds the trigger to the init file.";
    // Long on purpose: the box must show it entire, wrapped, not a cut-down part.
    const juce::String stopTip = "Stops every track that is playing on the board at once, whatever "
                                 "trigger or MIDI note started it, and leaves the outputs silent.";


    // Handles timers and pointer events for that long on this thread; a sleep would stall them,
    // and the box would never update.
    void runFor (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    // Lets a test check which component the desktop itself sees under the pointer.
    juce::MouseInputSource mainMouse()
    {
        return juce::Desktop::getInstance().getMainMouseSource();
    }

    // EXPECT rather than ASSERT, so a failed move is recorded and the test carries on.
    void movePointerTo (juce::Point<int> screenPosition)   { EXPECT_TRUE (RealPointer::moveTo (screenPosition)); }
    void pressMouseButton (bool down)                      { EXPECT_TRUE (RealPointer::setButtonDown (down)); }

    //==============================================================================
    /** A small window laid out like the main panel: a few controls with and
        without tips, and the help box, all drawn with our look. */
    class HelpBoxWindow  : public juce::Component
    {
    public:
        HelpBoxWindow()
        {
            // Set before the children are added, so they are drawn with this look from the start.
            setLookAndFeel (&lookAndFeel);

            for (auto* button : { &add, &addAgain, &stop })
                addAndMakeVisible (button);

            add.setTooltip (addTip);
            addAgain.setTooltip (addTip);
            stop.setTooltip (stopTip);

            addAndMakeVisible (label);
            addAndMakeVisible (help);
            // Wrapped multi-line text, so the long stop tip fits the 280 pixel wide box.
            help.setMultiLine (true, true);

            // Nothing overlaps, and the point 400, 200 used as window background lies outside
            // every child.
            add.setBounds (20, 20, 120, 30);
            addAgain.setBounds (160, 20, 120, 30);
            stop.setBounds (300, 20, 150, 30);
            label.setBounds (20, 80, 120, 24);
            help.setBounds (20, 140, 280, 140);

            setSize (500, 300);
            // A real top-level window is needed for real pointer events to reach it.
            addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
            setTopLeftPosition (100, 100);
            setVisible (true);
            toFront (true);
        }

        ~HelpBoxWindow() override
        {
            // Detached here, so no component still points at the look-and-feel member once it is
            // destroyed.
            setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xff323e44));
        }

        // Declared before the controls, so it is made before them and outlives them.
        MyLookAndFeel lookAndFeel;
        juce::TextButton add { "Add" }, addAgain { "Add Again" }, stop { "Stop All" };
        juce::Label label { "label", "No tip here" };
        HelpComponent help;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpBoxWindow)
    };

    //==============================================================================
    class HelpBoxTest  : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            window = std::make_unique<HelpBoxWindow>();
            // Pointing before the window is settled would land the pointer somewhere else on the
            // screen.
            ASSERT_TRUE (waitForSettledWindow (*window));
        }

        void TearDown() override
        {
            window.reset();
            // Lets messages the deleted window left behind be handled before the next test starts.
            runFor (50);
        }

        void pointAt (juce::Component& target, juce::Point<int> local)
        {
            ASSERT_TRUE (RealPointer::pointAt (target, local));
        }

        void pointAt (juce::Component& target)
        {
            pointAt (target, target.getLocalBounds().getCentre());
        }

        ::testing::AssertionResult helpShows (const juce::String& expected)
        {
            // Waits until the box shows the text; on failure the message names what it shows
            // instead.
            if (runMessageLoopUntil ([&] { return window->help.getText() == expected; }))
                return ::testing::AssertionSuccess();

            return ::testing::AssertionFailure() << "help box shows \"" << window->help.getText()
                                                 << "\", expected \"" << expected << "\"";
        }

        std::unique_ptr<HelpBoxWindow> window;
    };
}

//==============================================================================
TEST_F (HelpBoxTest, PointerOverAControlShowsItsWholeTooltip)
{
    pointAt (window->add);
    EXPECT_TRUE (helpShows (addTip));

    pointAt (window->stop);
    EXPECT_TRUE (helpShows (stopTip));

    // Typed text lasts only until the next tick.
    window->help.moveCaretToEnd();
    window->help.insertTextAtCaret (" and more");
    // Proves the insert took effect, so the next check shows the box reset rather than an insert
    // that never happened.
    ASSERT_EQ (window->help.getText(), stopTip + " and more");
    EXPECT_TRUE (helpShows (stopTip));

    // A held mouse button changes nothing.
    pressMouseButton (true);
    // Long enough for several refreshes of the box while the button is held.
    runFor (400);
    EXPECT_EQ (window->help.getText(), stopTip);
    // Released, so the next test starts with the button up.
    pressMouseButton (false);
    runFor (50);
}

TEST_F (HelpBoxTest, NothingIsShownWhereThereIsNoTip)
{
    struct Place { const char* name; juce::Component* component; juce::Point<int> local; };

    const Place places[] =
    {
        { "control without a tip", &window->label, window->label.getLocalBounds().getCentre() },
        { "window background",     window.get(),   { 400, 200 } },
        { "help box itself",       &window->help,  window->help.getLocalBounds().getCentre() },
    };

    for (const auto& place : places)
    {
        // Each place is reached from a control with a tip, so an empty box proves that moving
        // there emptied it.
        pointAt (window->add);
        ASSERT_TRUE (helpShows (addTip)) << place.name;

        pointAt (*place.component, place.local);
        EXPECT_TRUE (helpShows ({})) << place.name;

        // A later refresh must not fill it again.
        runFor (300);
        EXPECT_TRUE (window->help.getText().isEmpty()) << place.name;
    }

    // Off the window altogether.
    pointAt (window->add);
    ASSERT_TRUE (helpShows (addTip));
    // 100 pixels beyond the bottom-right corner, off the window altogether.
    movePointerTo (window->getScreenBounds().getBottomRight() + juce::Point<int> (100, 100));
    EXPECT_TRUE (helpShows ({}));
}

TEST_F (HelpBoxTest, SameTipElsewhereLeavesTheBoxUntouched)
{
    auto& help = window->help;

    // A selection survives only as long as nobody sets the text again. On a busy
    // machine the window manager can send the pointer a late leave and enter, which
    // rightly empties and refills the box; such a window of time proves nothing and
    // is watched again.
    auto selectionSurvivesWhilePointingAt = [&] (juce::Component& target) -> ::testing::AssertionResult
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            pointAt (target);

            if (! helpShows (addTip))
                return ::testing::AssertionFailure() << "the tip did not show";

            // Characters 4 to 11 selected as a marker: setting the text again, even to the same
            // tip, drops the selection.
            help.setHighlightedRegion ({ 4, 11 });
            bool textStayed = true;

            // 400 ms in 10 ms steps; a single change of text during them voids this attempt.
            for (int elapsed = 0; elapsed < 400; elapsed += 10)
            {
                runFor (10);
                textStayed = textStayed && help.getText() == addTip;
            }

            if (textStayed)
            {
                if (help.getHighlightedRegion() == juce::Range<int> (4, 11))
                    return ::testing::AssertionSuccess();

                return ::testing::AssertionFailure() << "the unchanged tip was set again";
            }
        }

        return ::testing::AssertionFailure() << "the pointer never rested";
    };

    EXPECT_TRUE (selectionSurvivesWhilePointingAt (window->add));

    // Another control with the same tip: the box is not touched either.
    help.setHighlightedRegion ({ 4, 11 });
    pointAt (window->addAgain);
    runFor (400);
    EXPECT_EQ (help.getText(), addTip);
    EXPECT_TRUE (selectionSurvivesWhilePointingAt (window->addAgain));

    pointAt (window->stop);
    EXPECT_TRUE (helpShows (stopTip));
    // The different tip replaces the text, and with it the selection.
    EXPECT_TRUE (help.getHighlightedRegion().isEmpty());
}

TEST_F (HelpBoxTest, ModalComponentEmptiesTheBoxUntilItCloses)
{
    pointAt (window->stop);
    ASSERT_TRUE (helpShows (stopTip));

    juce::Component modal;
    // Placed at 800, 500, away from the stop button the pointer rests on, and made modal without
    // taking focus.
    modal.setSize (200, 100);
    modal.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    modal.setTopLeftPosition (800, 500);
    modal.setVisible (true);
    modal.enterModalState (false);

    ASSERT_TRUE (window->stop.isCurrentlyBlockedByAnotherModalComponent());
    EXPECT_TRUE (helpShows ({}));

    runFor (300);
    // The pointer is still over stop, so the empty box comes from the modal state alone, not from
    // the pointer moving.
    EXPECT_EQ (mainMouse().getComponentUnderMouse(), &window->stop);
    EXPECT_TRUE (window->help.getText().isEmpty());

    modal.exitModalState (0);
    EXPECT_TRUE (helpShows (stopTip));
}

TEST_F (HelpBoxTest, ButtonFillIgnoresRealHoverPressAndFocus)
{
    auto& button = window->add;

    // The ARGB value of one pixel of a fresh snapshot of the button.
    auto fillAt = [&button] (int x, int y)
    {
        return button.createComponentSnapshot (button.getLocalBounds()).getPixelAt (x, y).getARGB();
    };

    pointAt (window->label);
    ASSERT_FALSE (button.isOver());
    // Pixel 1, 15 is on the left edge halfway down the 30 pixel tall button; the idle value found
    // here is the reference for every other state.
    const auto idle = fillAt (1, 15);
    EXPECT_EQ (idle, 0xff4169e1);

    pointAt (button);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return button.isOver(); }));
    EXPECT_EQ (fillAt (1, 15), idle);
    // 60, 1 is the middle of the top edge of the 120 pixel wide button.
    EXPECT_EQ (fillAt (60, 1), idle);

    button.grabKeyboardFocus();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return button.hasKeyboardFocus (false); }));
    EXPECT_EQ (fillAt (1, 15), idle);

    // On a busy display the window manager can take the first press for itself;
    // press again until the button sees it.
    bool wentDown = false;
    juce::uint32 downFill = 0;
    const Deadline deadline;

    while (! wentDown && ! deadline.hasPassed())
    {
        pointAt (button);
        pressMouseButton (true);
        // Up to 1500 ms for each press to show as the button being down.
        wentDown = runMessageLoopUntil ([&] { return button.isDown(); }, 1500);

        if (wentDown)
            downFill = fillAt (1, 15);

        // Released after every try, whether or not the press was seen.
        pressMouseButton (false);
        runFor (50);
    }

    ASSERT_TRUE (wentDown);
    EXPECT_EQ (downFill, idle);
}
