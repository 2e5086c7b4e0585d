#include <gtest/gtest.h>

#include <cstdlib>

#include "app/KorvaneApplication.h"
#include "main/MainContentComponent.h"
#include "support/AppProcess.h"
#include "support/ComponentTesting.h"
#include "support/FakeBoard.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/WindowManagerPause.h"
#include "support/XDisplayState.h"

namespace
{
    juce::String windowTitle (const juce::String& windowId)
    {
        return runCommand ({ "xdotool", "getwindowname", windowId }).trim();
    }

    /** Checks that the window is centred in the screen's user area; a failure tells what
        the X server has for the window: its hints to the window manager and its frame. */
    ::testing::AssertionResult isCentredOnScreen (juce::Component& window)
    {
        const auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        const auto centre = window.getBounds().getCentre();

        // The window manager may push the window down by its title bar.
        if (std::abs (centre.x - userArea.getCentreX()) <= 2 && std::abs (centre.y - userArea.getCentreY()) <= 32)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure()
                 << "the window at " << window.getBounds().toString() << " is centred at " << centre.toString()
                 << ", the user area " << userArea.toString() << " at " << userArea.getCentre().toString() << "\n"
                 << XDisplayState::describeWindow (window.getPeer()).joinIntoString ("\n");
    }
}

//==============================================================================
TEST (MainWindow, HoldsThePanelCentredAtItsFixedSize)
{
    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory temp;

    {
        KorvaneApplication::MainWindow window ("Pavoline");
        ASSERT_TRUE (waitForSettledWindow (window));

        EXPECT_EQ (window.getName(), "Pavoline");
        EXPECT_TRUE (window.isUsingNativeTitleBar());
        EXPECT_TRUE (window.isVisible());
        EXPECT_TRUE (window.isOnDesktop());
        EXPECT_FALSE (window.isResizable());
        ASSERT_NE (window.getPeer(), nullptr);
        const auto styleFlags = window.getPeer()->getStyleFlags();
        EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasTitleBar, 0);
        EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasMinimiseButton, 0);
        EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasMaximiseButton, 0);
        EXPECT_NE (styleFlags & juce::ComponentPeer::windowHasCloseButton, 0);
        EXPECT_EQ (styleFlags & juce::ComponentPeer::windowIsResizable, 0);

        auto* panel = dynamic_cast<MainContentComponent*> (window.getContentComponent());
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->getLocalBounds(), juce::Rectangle<int> (0, 0, 1000, 650));
        EXPECT_EQ (window.getWidth(), 1000);
        EXPECT_EQ (window.getHeight(), 650);

        EXPECT_TRUE (isCentredOnScreen (window));

        // No splash screen is laid over the window.
        EXPECT_EQ (findDescendant<juce::JUCESplashScreen> (window), nullptr);
    }

}

TEST (MainWindow, StaysCentredWhenTheWindowManagerIsSlowToPlaceIt)
{
    // A window manager takes a new window into a frame at the top left of the screen and
    // moves the frame into place afterwards. One that a busy machine holds up in between
    // leaves the window there long enough for the framework to read that place as the
    // window's; the window must still end up centred.
    WindowManagerPause pause;

    if (! pause.isAvailable())
        GTEST_SKIP() << "the display's window manager is not one that the test scripts started";

    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory temp;

    KorvaneApplication::MainWindow window ("Pavoline");
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // The program is held up too: its message loop runs only once the window manager
    // stands still, and then takes in the new frame and does what it has due, such as its
    // first paint. A machine too slow to take in the frame meanwhile, or a window manager
    // that had to be let go of before the program got here, only makes the test weaker.
    const auto boundsBefore = peer->getBounds();
    ASSERT_TRUE (waitUntil ([&] { return pause.hasBeenStopped(); })) << "the window manager never framed the window";

    runMessageLoopUntil ([&] { return peer->getBounds() != boundsBefore; }, scaledMs (2000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    pause.resume();

    ASSERT_TRUE (waitForSettledWindow (window));
    EXPECT_EQ (window.getBounds().getWidth(), 1000);
    EXPECT_EQ (window.getBounds().getHeight(), 650);
    EXPECT_TRUE (isCentredOnScreen (window));
}

TEST (MainWindow, ShowsEvenTabsFromItsFirstFrame)
{
    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory temp;

    KorvaneApplication::MainWindow window ("Pavoline");
    auto* panel = dynamic_cast<MainContentComponent*> (window.getContentComponent());
    ASSERT_NE (panel, nullptr);

    // The window paints its first frame before its constructor returns, with the layout found here.
    EXPECT_TRUE (hasEvenPanelTabs (*panel->tabbedComponent)) << "in the first frame";

    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_TRUE (hasEvenPanelTabs (*panel->tabbedComponent)) << "on screen";
}

TEST (Application, StartsWithItsWindowAndQuitsWhenTheWindowIsClosed)
{
    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory temp;
    AppProcess app (temp.getFolder());

    ASSERT_TRUE (app.waitForWindow().isNotEmpty());
    EXPECT_EQ (windowTitle (app.windowId), "Pavoline");

    // The window manager may report the frame's first configure before the final size.
    auto geometry = app.getWindowGeometry();

    const Deadline deadline;

    while (geometry.getWidth() != 1000 && ! deadline.hasPassed())
    {
        juce::Thread::sleep (50);
        app.waitForWindow();
        geometry = app.getWindowGeometry();
    }

    EXPECT_EQ (geometry.getWidth(), 1000);
    EXPECT_EQ (geometry.getHeight(), 650);

    ASSERT_TRUE (app.closeAndWaitForExit());
    EXPECT_EQ (app.getExitCode(), 0u);

    // A normal exit writes the settings file into the working directory.
    EXPECT_TRUE (temp.getFolder().getChildFile ("pkvrcfg.ini").existsAsFile());
}

TEST (Application, RunsAsManyInstancesAsStarted)
{
    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory temp;
    AppProcess first (temp.getFolder()), second (temp.getFolder());

    juce::StringArray windows;
    const Deadline deadline;

    while (windows.size() < 2 && ! deadline.hasPassed())
    {
        juce::Thread::sleep (50);
        windows = juce::StringArray::fromLines (runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^Pavoline$" }).trim());
        windows.removeEmptyStrings();
    }

    ASSERT_EQ (windows.size(), 2);
    EXPECT_TRUE (first.isRunning());
    EXPECT_TRUE (second.isRunning());

    // Each instance is closed on its own. A program still settling after its start can
    // miss a close, so the closes are repeated until both have ended.
    const Deadline closeDeadline;

    while ((first.isRunning() || second.isRunning()) && ! closeDeadline.hasPassed())
    {
        for (auto& window : windows)
            runCommand ({ "wmctrl", "-i", "-c", window });

        first.waitForExit (scaledMs (3000));
        second.waitForExit (scaledMs (3000));
    }

    EXPECT_FALSE (first.isRunning());
    EXPECT_FALSE (second.isRunning());
}
