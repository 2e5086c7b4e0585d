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
#include "support/ScopedWorkingDirectory.h"
#include "support/SpecialFiles.h"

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
            ASSERT_TRUE (runMessageLoopUntil ([this] { return window->isShowing(); }));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            ASSERT_TRUE (panel->communicator->portOpen);
        }

        void TearDown() override
        {
            window = nullptr;
            board = nullptr;
        }

        /** Moves the real pointer to the middle of a component and clicks, until the
            component has seen the click (a freshly shown window can miss the first). */
        void click (juce::Component& target, std::function<bool()> clicked)
        {
            for (int attempt = 0; attempt < 5; ++attempt)
            {
                auto centre = target.getScreenBounds().getCentre();
                runCommand ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1" });

                if (runMessageLoopUntil (clicked, 1000))
                    return;
            }

            FAIL() << "the click on " << target.getName() << " never arrived";
        }

        void showTab (int index)
        {
            auto& bar = panel->tabbedComponent->getTabbedButtonBar();
            click (*bar.getTabButton (index), [&] { return panel->tabbedComponent->getCurrentTabIndex() == index; });
        }

        Bytes waitForFrame (size_t size)
        {
            EXPECT_TRUE (board->waitForBytes (size, 5000));
            auto received = board->waitForQuiet (150);
            board->clearReceived();
            return received;
        }

        std::unique_ptr<FakeBoard> board;
        std::unique_ptr<KorvaneApplication::MainWindow> window;
        MainContentComponent* panel = nullptr;
    };

    //==============================================================================
    template <typename Type>
    Type* findDescendant (juce::Component& parent, std::function<bool (Type&)> matches = nullptr)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* c = dynamic_cast<Type*> (child))
                if (matches == nullptr || matches (*c))
                    return c;

            if (auto* found = findDescendant<Type> (*child, matches))
                return found;
        }

        return nullptr;
    }

    juce::Button& findButton (juce::Component& parent, const juce::String& name)
    {
        auto* button = findDescendant<juce::Button> (parent, [&name] (juce::Button& b)
        {
            return b.getName() == name || b.getButtonText() == name;
        });

        jassert (button != nullptr);
        return *button;
    }

    /** Moves the real pointer to the middle of the component and clicks. */
    void clickWithPointer (juce::Component& target)
    {
        const auto centre = target.getScreenBounds().getCentre();
        runCommand ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1" });
    }

    juce::Component* topModalComponent()
    {
        auto& modal = *juce::ModalComponentManager::getInstance();
        return modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
    }

    /** Answers the dialogs that appear after a click as a user does, with the real
        pointer and keyboard. It works from a timer, so also inside the dialogs' own
        modal loops; a dialog that is still there a while after its answer (a click
        that went astray) is answered again.
    */
    class DialogUser  : private juce::Timer
    {
    public:
        struct Step
        {
            std::function<bool (juce::Component&)> isTheDialog;
            std::function<void (juce::Component&)> answer;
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

            if (top == answered.getComponent())
            {
                if ((int) (now - answeredAt) > scaledMs (3000))
                {
                    answeredAt = now;
                    steps[next - 1].answer (*top);
                }

                return;
            }

            if (next == steps.size() || ! steps[next].isTheDialog (*top))
                return;

            // Let the window manager place the new window before the pointer goes there.
            if (top != seen.getComponent())
            {
                seen = top;
                seenAt = now;
            }

            if ((int) (now - seenAt) < scaledMs (300))
                return;

            answered = top;
            answeredAt = now;
            steps[next++].answer (*top);
        }

        std::vector<Step> steps;
        size_t next = 0;
        juce::Component::SafePointer<juce::Component> seen, answered;
        juce::uint32 seenAt = 0, answeredAt = 0;
    };

    bool isFileDialog (juce::Component& c)    { return dynamic_cast<juce::FileChooserDialogBox*> (&c) != nullptr; }

    std::function<bool (juce::Component&)> isAlertTitled (const juce::String& title)
    {
        return [title] (juce::Component& c) { return dynamic_cast<juce::AlertWindow*> (&c) != nullptr && c.getName() == title; };
    }

    /** Types the name into the file dialog's name box and clicks the dialog's button. */
    std::function<void (juce::Component&)> chooseFile (const juce::String& name, const juce::String& buttonText)
    {
        return [name, buttonText] (juce::Component& dialog)
        {
            juce::Component::SafePointer<juce::TextEditor> nameBox (findDescendant<juce::TextEditor> (dialog));
            ASSERT_NE (nameBox.getComponent(), nullptr);

            for (int attempt = 0; attempt < 5 && nameBox != nullptr && nameBox->getText() != name; ++attempt)
            {
                clickWithPointer (*nameBox);
                runCommand ({ "xdotool", "key", "ctrl+a" });
                runCommand ({ "xdotool", "type", "--delay", "20", name });
                runMessageLoopUntil ([&] { return nameBox == nullptr || nameBox->getText() == name; }, scaledMs (2000));
            }

            clickWithPointer (findButton (dialog, buttonText));
        };
    }

    std::function<void (juce::Component&)> clickButtonOf (const juce::String& buttonText)
    {
        return [buttonText] (juce::Component& dialog) { clickWithPointer (findButton (dialog, buttonText)); };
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
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slider.getValue() > 0.0; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    const int dB = (int) slider.getValue();
    const auto received = board->waitForQuiet (300);
    ASSERT_GE (received.size(), 8u);

    const Bytes lastFrame (received.end() - 8, received.end());
    EXPECT_EQ (lastFrame, (Bytes { 0xf0, 0xaa, 0x08, 0x05, 0x02, (juce::uint8) dB, 0x00, 0x55 }));
    EXPECT_TRUE (panel->outputComponent->lines.contains ("#VOL3 " + juce::String (dB) + "\r\n"));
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
TEST (EndToEndProgram, OpenRefusesANamedPipeAtOnceAndTheWindowStillCloses)
{
    auto ports = FakePortEnvironment::getOrCreate();
    ScopedWorkingDirectory temp;

    // Opening the pipe the ordinary way would wait for a writer for good; the pipe's
    // watchdog ends such a wait, so that a regression fails instead of hanging.
    NamedPipe pipe (temp.getFolder().getChildFile ("pipe.ini").getFullPathName().toStdString(), scaledMs (20000));
    ASSERT_TRUE (pipe.isValid());

    AppProcess app (temp.getFolder());
    ASSERT_TRUE (app.waitForWindow().isNotEmpty());

    auto findWindow = [] (const juce::String& title)
    {
        return runCommand ({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }, 2000).trim();
    };

    auto waitForWindow = [&] (const juce::String& title, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        auto found = findWindow (title);

        for (; found.isEmpty() && juce::Time::getMillisecondCounter() < deadline; found = findWindow (title))
            juce::Thread::sleep (50);

        return juce::StringArray::fromLines (found)[0];
    };

    // Open (at 373, 618 in the panel) shows the file dialog; a window that has just
    // appeared may miss the first click.
    juce::String dialog;

    for (int attempt = 0; attempt < 5 && dialog.isEmpty(); ++attempt)
    {
        juce::Thread::sleep (scaledMs (300));
        runCommand ({ "xdotool", "mousemove", "--window", app.windowId, "373", "618", "click", "1" });
        dialog = waitForWindow ("Choose a file to open...", scaledMs (2000));
    }

    ASSERT_TRUE (dialog.isNotEmpty());

    // The user types the name into the dialog's name box (63 pixels above the bottom
    // of the 600 x 500 dialog, in the middle) and presses Return.
    juce::String alert;

    for (int attempt = 0; attempt < 3 && alert.isEmpty(); ++attempt)
    {
        juce::Thread::sleep (scaledMs (300));
        runCommand ({ "xdotool", "mousemove", "--window", dialog, "300", "437", "click", "1" });
        runCommand ({ "xdotool", "key", "ctrl+a" });
        runCommand ({ "xdotool", "type", "--delay", "20", "pipe.ini" });
        runCommand ({ "xdotool", "key", "Return" });
        alert = waitForWindow ("Cannot Open File", scaledMs (3000));
    }

    ASSERT_TRUE (alert.isNotEmpty());
    EXPECT_FALSE (pipe.wasRescued());
    EXPECT_TRUE (app.isRunning());

    // The alert's OK answers Return; then the window closes as always.
    for (int attempt = 0; attempt < 5 && findWindow ("Cannot Open File").isNotEmpty(); ++attempt)
    {
        juce::Thread::sleep (scaledMs (300));
        runCommand ({ "xdotool", "key", "Return" });
    }

    EXPECT_TRUE (findWindow ("Cannot Open File").isEmpty());
    EXPECT_TRUE (app.closeAndWaitForExit (scaledMs (6000)));
    EXPECT_EQ (app.getExitCode(), 0u);
    EXPECT_FALSE (pipe.wasRescued());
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
                       { isAlertTitled ("File already exists"), clickButtonOf ("Overwrite") } });
    click (findButton (output, "saveButton"), [&] { return user.hasAnsweredAll(); });

    const auto saved = juce::String (static_cast<const char*> (output.getTextToSave().getData()), output.getTextToSave().getSize()) + "\r\n";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return target.loadFileAsString() == saved; }, scaledMs (10000)));

    const auto link = folder.getChildFile ("korvane.ini");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getNativeLinkedTarget(), "card/target.ini");

    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0600u);

    EXPECT_EQ (card.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    EXPECT_EQ (findAlertWindow(), nullptr);
}
