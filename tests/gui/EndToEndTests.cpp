#include <gtest/gtest.h>

#include "app/KorvaneApplication.h"
#include "main/MainContentComponent.h"
#include "document/OutputComponent.h"
#include "pages/TriggerSettings.h"
#include "pages/AudioSettings.h"
#include "pages/RemoteControl.h"
#include "serial/Communicator.h"
#include "support/AlertDriver.h"
#include "support/AppProcess.h"
#include "support/ComponentTesting.h"
#include "support/FakeBoard.h"
#include "support/RealPointer.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/PipesAndTerminals.h"

#include <csignal>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** The whole main window on the virtual display, driven with the real pointer. */
    struct EndToEndTest  : public ::testing::Test
    {
        // First made and last gone: the panel reads and writes its settings file here.
        ScopedWorkingDirectory workingDirectory;

        void SetUp() override
        {

            board = std::make_unique<FakeBoard> (7);
            window = std::make_unique<KorvaneApplication::MainWindow> ("Pavoline");
            panel = dynamic_cast<MainContentComponent*> (window->getContentComponent());

            // The real pointer clicks where the screen shows a component: a window that
            // the window manager still places would take the click elsewhere.
            ASSERT_TRUE (waitForSettledWindow (*window));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            ASSERT_TRUE (panel->communicator->portOpen);
        }

        void TearDown() override
        {
            window = nullptr;
            board = nullptr;
        }

        /** Clicks the middle of a component with the real pointer, once the window is
            seen to have the pointer over it, and waits until the click has done its work. */
        void click (juce::Component& target, std::function<bool()> clicked)
        {
            ASSERT_TRUE (RealPointer::click (target));
            ASSERT_TRUE (runMessageLoopUntil (clicked)) << "the click on " << target.getName() << " never arrived";
        }

        void showTab (int index)
        {
            auto& bar = panel->tabbedComponent->getTabbedButtonBar();
            click (*bar.getTabButton (index), [&] { return panel->tabbedComponent->getCurrentTabIndex() == index; });
        }

        Bytes waitForFrame (size_t size)
        {
            EXPECT_TRUE (board->waitForBytes (size));
            auto received = board->waitForQuiet (150);
            board->clearReceived();
            return received;
        }

        std::unique_ptr<FakeBoard> board;
        std::unique_ptr<KorvaneApplication::MainWindow> window;
        MainContentComponent* panel = nullptr;
    };

    //==============================================================================
    juce::Button& findButton (juce::Component& parent, const juce::String& name)
    {
        auto* button = findDescendant<juce::Button> (parent, [&name] (juce::Button& b)
        {
            return b.getName() == name || b.getButtonText() == name;
        });

        jassert (button != nullptr);
        return *button;
    }

    /** Moves the real pointer to the middle of the component and clicks, without waiting. */
    void clickWithPointer (juce::Component& target)
    {
        const auto centre = target.getScreenBounds().getCentre();
        runCommand ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1" });
    }

    /** Answers the dialogs that appear after a click as a user does, with the real
        pointer and keyboard. It works from a timer, so also inside the dialogs' own
        modal loops, and takes one action a tick without ever waiting there: a message
        loop run inside the dialogs' loops would leave new windows deaf to the pointer.
        A dialog that is still there long after its answer (a click that went astray)
        is answered again.
    */
    class DialogUser  : private juce::Timer
    {
    public:
        /** One action on the dialog; true once the answer is complete. */
        using Action = std::function<bool (juce::Component&)>;

        struct Step
        {
            std::function<bool (juce::Component&)> isTheDialog;
            Action answer;
        };

        explicit DialogUser (std::vector<Step> stepsToTake)
            : steps (std::move (stepsToTake))
        {
            startTimer (50);
        }

        ~DialogUser() override    { stopTimer(); }

        bool hasAnsweredAll() const noexcept     { return next == steps.size(); }

    private:
        void timerCallback() override
        {
            auto* top = topModalComponent();

            if (top == nullptr || ! top->isShowing())
                return;

            const auto now = juce::Time::getMillisecondCounter();

            // Let the window manager place a new window, and each action show its effect.
            if (top != seen.getComponent())
            {
                seen = top;
                lastActionAt = now;
                return;
            }

            if ((int) (now - lastActionAt) < scaledMs (300))
                return;

            if (top == answered.getComponent())
            {
                if ((int) (now - lastActionAt) > scaledMs (5000))
                {
                    lastActionAt = now;
                    steps[next - 1].answer (*top);
                }

                return;
            }

            if (next == steps.size() || ! steps[next].isTheDialog (*top))
                return;

            lastActionAt = now;

            if (steps[next].answer (*top))
            {
                answered = top;
                ++next;
            }
        }

        std::vector<Step> steps;
        size_t next = 0;
        juce::Component::SafePointer<juce::Component> seen, answered;
        juce::uint32 lastActionAt = 0;
    };

    bool isFileDialog (juce::Component& c)    { return dynamic_cast<juce::FileChooserDialogBox*> (&c) != nullptr; }

    std::function<bool (juce::Component&)> isAlertTitled (const juce::String& title)
    {
        return [title] (juce::Component& c) { return dynamic_cast<juce::AlertWindow*> (&c) != nullptr && c.getName() == title; };
    }

    /** Types the name into the file dialog's name box, once it holds the name clicks the
        dialog's button. */
    DialogUser::Action chooseFile (const juce::String& name, const juce::String& buttonText)
    {
        return [name, buttonText] (juce::Component& dialog)
        {
            auto* nameBox = findDescendant<juce::TextEditor> (dialog);

            if (nameBox == nullptr)
                return false;

            if (nameBox->getText() != name)
            {
                clickWithPointer (*nameBox);
                runCommand ({ "xdotool", "key", "ctrl+a" });
                runCommand ({ "xdotool", "type", "--delay", "20", name });
                return false;
            }

            clickWithPointer (findButton (dialog, buttonText));
            return true;
        };
    }

    /** Answers an alert with one of its buttons. An alert that a modal file dialog opens
        can stay deaf to the real pointer on the virtual display now and then, so it is
        answered as the other tests answer alerts. */
    DialogUser::Action answerAlert (const juce::String& buttonText)
    {
        return [buttonText] (juce::Component& dialog)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (&dialog))
                alert->triggerButtonClick (buttonText);

            return true;
        };
    }
}

//==============================================================================
TEST_F (EndToEndTest, TriggerAddedAndTestedFromThePage)
{
    auto& page = *panel->triggerSettings;
    showTab (0);

    click (*page.addButton, [&] { return ! page.addButton->isEnabled(); });
    EXPECT_TRUE (panel->outputComponent->lines.contains ("#TRIG 01, 80, 0, 0, 1, ,\r\n"));
    EXPECT_TRUE (page.testButton->isEnabled());

    board->clearReceived();
    click (*page.testButton, [&] { return board->getReceived().size() >= 14; });
    EXPECT_EQ (waitForFrame (14), (Bytes { 0xf0, 0xaa, 0x0e, 0x06, 0x00, 0x50, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x55 }));
}

TEST_F (EndToEndTest, LiveVolumeChangeRewritesTheLineAndReachesTheBoard)
{
    auto& page = *panel->audioSettings;
    showTab (2);

    click (*page.liveToggleButton, [&] { return page.liveToggleButton->getToggleState(); });
    EXPECT_TRUE (board->waitForQuiet (200).empty());

    // Drag the bar to the right, as a user raises the volume: each value on the way
    // rewrites the line and sends a frame.
    auto& slider = *page.volumeSlider3;
    const auto bounds = slider.getScreenBounds();
    const juce::String y (bounds.getCentreY());
    runCommand ({ "xdotool", "mousemove", juce::String (bounds.getRight() - 60), y, "mousedown", "1" });
    runCommand ({ "xdotool", "mousemove", juce::String (bounds.getRight() - 30), y });
    runCommand ({ "xdotool", "mousemove", juce::String (bounds.getRight() - 2), y, "mouseup", "1" });
    auto frameFor = [] (int dB) { return Bytes { 0xf0, 0xaa, 0x08, 0x05, 0x02, (juce::uint8) dB, 0x00, 0x55 }; };
    auto lastFrame = [this]
    {
        const auto received = board->getReceived();
        return received.size() < 8 ? Bytes() : Bytes (received.end() - 8, received.end());
    };

    // However late the machine lets the last motions arrive, the last value the slider
    // reaches is the one in the document and in the last frame at the board.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slider.getValue() > 0.0
                                                    && lastFrame() == frameFor ((int) slider.getValue()); }));
    const int dB = (int) slider.getValue();
    EXPECT_EQ (lastFrame(), frameFor (dB));
    EXPECT_TRUE (panel->outputComponent->lines.contains ("#VOL3 " + juce::String (dB) + "\r\n"));
    EXPECT_EQ (board->getReceived().size() % 8, 0u);
}

TEST_F (EndToEndTest, GetInfoShowsTheBoardsVersionVoicesAndTracks)
{
    auto& page = *panel->remoteControl;
    showTab (3);
    ASSERT_TRUE (page.getInfoButton->isEnabled());

    // The board answers each request as it arrives.
    std::atomic<bool> answering { true };
    std::thread answerer ([&]
    {
        bool versionSent = false, infoSent = false;

        while (answering && ! (versionSent && infoSent))
        {
            for (auto& frame : board->getReceivedFrames())
            {
                if (frame.size() == 5 && frame[3] == 0x01 && ! versionSent)
                    versionSent = board->sendReply (0x81, { '2', '.', '0', '.', '5', 0 }) > 0;

                if (frame.size() == 5 && frame[3] == 0x02 && ! infoSent)
                    infoSent = board->sendReply (0x82, { 0x10, 0xe8, 0x03 }) > 0;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    click (*page.getInfoButton, [&] { return page.tracksLabel->getText().isNotEmpty(); });
    answering = false;
    answerer.join();

    EXPECT_EQ (page.versionLabel->getText(), "2.0.5");
    EXPECT_EQ (page.voicesLabel->getText(), "16");
    EXPECT_EQ (page.tracksLabel->getText(), "1000");
}

//==============================================================================
namespace
{
    /** The id of a window of that title on the display, or an empty text. */
    juce::String findWindow (const juce::String& title)
    {
        return runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }, 2000).trim();
    }

    juce::String waitForWindow (const juce::String& title, int timeoutMs)
    {
        const Deadline deadline (timeoutMs);
        auto found = findWindow (title);

        for (; found.isEmpty() && ! deadline.hasPassed(); found = findWindow (title))
            juce::Thread::sleep (50);

        return juce::StringArray::fromLines (found)[0];
    }

    bool waitUntilGone (const juce::String& title, int timeoutMs)
    {
        const Deadline deadline (timeoutMs);

        while (findWindow (title).isNotEmpty() && ! deadline.hasPassed())
            juce::Thread::sleep (50);

        return findWindow (title).isEmpty();
    }

    /** Clicks the program's window at the point (in the panel) until the dialog of that
        title shows; its id, or an empty text. A window that has just appeared may miss
        the first click; while the dialog is up, the window takes no further click.
    */
    juce::String clickForDialog (const AppProcess& app, const char* x, const char* y, const juce::String& dialogTitle)
    {
        juce::String dialog;

        for (const Deadline deadline; dialog.isEmpty() && ! deadline.hasPassed();)
        {
            juce::Thread::sleep (scaledMs (300));
            runCommand ({ "xdotool", "mousemove", "--window", app.windowId, x, y, "click", "1" });
            dialog = waitForWindow (dialogTitle, scaledMs (3000));
        }

        return dialog;
    }

    /** Types the name into the file dialog's name box (63 pixels above the bottom of the
        600 x 500 dialog, in the middle) and presses Return, as a user does, until the
        window of the answer's title shows; its id, or an empty text. The dialog closes
        as soon as it has the name; only a dialog still there lost the typing.
    */
    juce::String chooseFileForAnswer (const juce::String& dialog, const juce::String& dialogTitle,
                                      const juce::String& name, const juce::String& answerTitle)
    {
        juce::String answer;

        for (const Deadline deadline; answer.isEmpty() && ! deadline.hasPassed();)
        {
            if (findWindow (dialogTitle).isNotEmpty())
            {
                juce::Thread::sleep (scaledMs (300));
                runCommand ({ "xdotool", "mousemove", "--window", dialog, "300", "437", "click", "1" });
                runCommand ({ "xdotool", "key", "ctrl+a" });
                runCommand ({ "xdotool", "type", "--delay", "20", name });
                runCommand ({ "xdotool", "key", "Return" });
            }

            answer = waitForWindow (answerTitle, scaledMs (3000));
        }

        return answer;
    }

    /** Answers the alert with Return, its OK, until it has gone. */
    bool dismissAlert (const juce::String& title)
    {
        for (const Deadline deadline; findWindow (title).isNotEmpty() && ! deadline.hasPassed();)
        {
            juce::Thread::sleep (scaledMs (300));
            runCommand ({ "xdotool", "key", "Return" });
            waitUntilGone (title, scaledMs (3000));
        }

        return findWindow (title).isEmpty();
    }
}

TEST (EndToEndProgram, OpenRefusesANamedPipeAtOnceAndTheWindowStillCloses)
{
    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory temp;

    // Opening the pipe the ordinary way would wait for a writer for good; the pipe's
    // watchdog ends such a wait, so that a regression fails instead of hanging. Its
    // time covers the start and every wait below.
    NamedPipe pipe (temp.getFolder().getChildFile ("pipe.ini").getFullPathName().toStdString(), 3 * longWaitMs());
    ASSERT_TRUE (pipe.isValid());

    AppProcess app (temp.getFolder());
    ASSERT_TRUE (app.waitForWindow().isNotEmpty());

    // Open is at 373, 618 in the panel.
    const auto dialog = clickForDialog (app, "373", "618", "Choose a file to open...");
    ASSERT_TRUE (dialog.isNotEmpty());

    ASSERT_TRUE (chooseFileForAnswer (dialog, "Choose a file to open...", "pipe.ini", "Cannot Open File").isNotEmpty());
    EXPECT_FALSE (pipe.wasRescued());
    EXPECT_TRUE (app.isRunning());

    // Then the window closes as always.
    EXPECT_TRUE (dismissAlert ("Cannot Open File"));
    EXPECT_TRUE (app.closeAndWaitForExit());
    EXPECT_EQ (app.getExitCode(), 0u);
}

TEST (EndToEndProgram, SaveBeyondTheFileSizeLimitIsReportedAndTheProgramGoesOn)
{
    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory temp;

    // The program starts with the system's own handling of the limit's signal, which
    // ends a process, whatever this process has set: only the program may change it.
    std::signal (SIGXFSZ, SIG_DFL);

    // The program may write files of at most 200 bytes: its settings file fits, an
    // init file does not.
    AppProcess app (temp.getFolder(), { "prlimit", "--fsize=200", "--" });
    ASSERT_TRUE (app.waitForWindow().isNotEmpty());

    // Save is at 469, 618 in the panel.
    const auto dialog = clickForDialog (app, "469", "618", "Choose a file to save...");
    ASSERT_TRUE (dialog.isNotEmpty());

    EXPECT_TRUE (chooseFileForAnswer (dialog, "Choose a file to save...", "korvane.ini", "Cannot Save File").isNotEmpty());
    ASSERT_TRUE (app.isRunning());

    EXPECT_TRUE (dismissAlert ("Cannot Save File"));
    EXPECT_TRUE (app.closeAndWaitForExit());
    EXPECT_EQ (app.getExitCode(), 0u);

    // Nothing is left of the save.
    EXPECT_EQ (temp.getFileNames(), juce::StringArray ({ "pkvrcfg.ini" }));
}

TEST_F (EndToEndTest, SaveKeepsASymbolicLinkAndAPrivateFile)
{
    auto& output = *panel->outputComponent;
    const auto& folder = workingDirectory.getFolder();

    // The proposed korvane.ini is a link to a private file on the card.
    const auto card = folder.getChildFile ("card");
    ASSERT_TRUE (card.createDirectory());
    const auto target = card.getChildFile ("target.ini");
    ASSERT_TRUE (target.replaceWithText ("#KRVS\n#BAUD 2400\r\n"));
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("card/target.ini", folder.getChildFile ("korvane.ini").getFullPathName().toRawUTF8()), 0);

    DialogUser user ({ { isFileDialog,                         chooseFile ("korvane.ini", "Save") },
                       { isAlertTitled ("File already exists"), answerAlert ("Overwrite") } });
    click (findButton (output, "saveButton"), [&] { return user.hasAnsweredAll(); });

    const auto saved = juce::String (static_cast<const char*> (output.getTextToSave().getData()), output.getTextToSave().getSize()) + "\r\n";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return target.loadFileAsString() == saved; }));

    const auto link = folder.getChildFile ("korvane.ini");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getNativeLinkedTarget(), "card/target.ini");

    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0600u);

    EXPECT_EQ (card.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_EQ (findAlertWindow(), nullptr);
}
