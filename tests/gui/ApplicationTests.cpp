#include <gtest/gtest.h>

#include "app/KorvaneApplication.h"
#include "main/MainContentComponent.h"
#include "support/AppProcess.h"

namespace
{
    juce::String windowTitle (const juce::String& windowId)
    {
        return runCommand ({ "xdotool", "getwindowname", windowId }).trim();
    }

    template <typename Type>
    bool hasDescendantOfType (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (dynamic_cast<Type*> (child) != nullptr || hasDescendantOfType<Type> (*child))
                return true;

        return false;
    }

    struct TempDirectory
    {
        TempDirectory()   { dir.createDirectory(); }
        ~TempDirectory()  { dir.deleteRecursively(); }
        juce::File dir = juce::File::createTempFile ("pavoline-app");
    };
}

//==============================================================================
TEST (MainWindow, HoldsThePanelCentredAtItsFixedSize)
{
    TempDirectory temp;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    temp.dir.setAsCurrentWorkingDirectory();

    {
        KorvaneApplication::MainWindow window ("Pavoline");
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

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

        auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        // Centred: the window manager may push the window down by its title bar.
        EXPECT_NEAR (window.getBounds().getCentreX(), userArea.getCentreX(), 2);
        EXPECT_NEAR (window.getBounds().getCentreY(), userArea.getCentreY(), 32);

        // No splash screen is laid over the window.
        EXPECT_FALSE (hasDescendantOfType<juce::JUCESplashScreen> (window));
    }

    previous.setAsCurrentWorkingDirectory();
}

TEST (Application, StartsWithItsWindowAndQuitsWhenTheWindowIsClosed)
{
    TempDirectory temp;
    AppProcess app (temp.dir);

    ASSERT_TRUE (app.waitForWindow().isNotEmpty());
    EXPECT_EQ (windowTitle (app.windowId), "Pavoline");

    // The window manager may report the frame's first configure before the final size.
    auto geometry = app.getWindowGeometry();

    for (int attempt = 0; attempt < 100 && geometry.getWidth() != 1000; ++attempt)
    {
        juce::Thread::sleep (50);
        app.waitForWindow();
        geometry = app.getWindowGeometry();
    }

    EXPECT_EQ (geometry.getWidth(), 1000);
    EXPECT_EQ (geometry.getHeight(), 650);

    juce::Thread::sleep (300);
    const auto closedAt = juce::Time::getMillisecondCounter();
    app.closeWindowAsUser();

    ASSERT_TRUE (app.waitForExit (2000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - closedAt, 2000u);
    EXPECT_EQ (app.getExitCode(), 0u);
}

TEST (Application, RunsAsManyInstancesAsStarted)
{
    TempDirectory temp;
    AppProcess first (temp.dir), second (temp.dir);

    juce::StringArray windows;

    for (int attempt = 0; attempt < 200 && windows.size() < 2; ++attempt)
    {
        juce::Thread::sleep (50);
        windows = juce::StringArray::fromLines (runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^Pavoline$" }).trim());
        windows.removeEmptyStrings();
    }

    ASSERT_EQ (windows.size(), 2);
    EXPECT_TRUE (first.isRunning());
    EXPECT_TRUE (second.isRunning());

    for (auto& window : windows)
        runCommand ({ "wmctrl", "-i", "-c", window });

    EXPECT_TRUE (first.waitForExit (2000));
    EXPECT_TRUE (second.waitForExit (2000));
}
