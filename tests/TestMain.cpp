#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/SharedFolderProtection.h"
#include "support/TemporaryFolder.h"

#include <csignal>

namespace
{
    /** Never called: see main(). */
    juce::JUCEApplicationBase* createNoApplication()
    {
        return nullptr;
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // A run stopped outright while a test had lowered the machine's protections for
    // shared folders left them so: they come back before anything else runs.
    SharedFolderProtection::restoreLeftByAStoppedRun();

    // The program runs as a JUCE application, and JUCE then sets up the X display
    // for one: Xlib made thread-safe, and X errors about a window that has already
    // gone (which a window manager causes now and then) ignored rather than fatal.
    // The test programs show the program's windows, so they ask for the same set-up;
    // they never create the application object itself.
    juce::JUCEApplicationBase::createInstance = &createNoApplication;

    // Each test process works in a folder of its own, so that nothing a test leaves in
    // its working directory can reach a test running beside it or after it.
    int result = 0;

    {
        TemporaryFolder workingDirectory ("pavoline-tests");
        const auto previous = juce::File::getCurrentWorkingDirectory();
        workingDirectory.getFolder().setAsCurrentWorkingDirectory();

        {
            juce::ScopedJuceInitialiser_GUI juceInitialiser;

            // An application's message loop also takes Ctrl+C as a request to quit;
            // a test run should simply stop.
            std::signal (SIGINT, SIG_DFL);

            result = RUN_ALL_TESTS();
        }

        previous.setAsCurrentWorkingDirectory();
    }

    return result;
}
