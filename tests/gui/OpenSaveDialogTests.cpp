/*
 * Tests the open and save paths of OutputComponent in this process: the file dialogs they show,
 * the files they write, and the alerts that say why a file could not be read or written.
 * DialogDriver runs an action on the message thread while its timer hands each modal dialog, in
 * order, to a handler that answers it, and closes everything after a long wait so that no test
 * hangs. AlertRecorder becomes the default look-and-feel for as long as it lives, to record every
 * alert's title, message and icon and to close the alerts left over. OpenSaveDialogTest gives each
 * test a scratch working directory, the component under test and a driver. The failure cases reach
 * each error with named pipes, pseudo-terminals, a lowered file size limit, an append-only folder
 * and a small full file system.
 */
#include <gtest/gtest.h>

#include "support/ChildProcesses.h"
#include "support/SmallFileSystem.h"
#include "support/ComponentTesting.h"
#include "support/ScopedWorkingDirectory.h"
#include "support/PipesAndTerminals.h"
#include "support/TestTiming.h"
#include "app/KorvaneApplication.h"
#include "document/OutputComponent.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <linux/fs.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
    // The whole file as raw bytes, line endings untouched, so contents compare exactly; an empty
    // or unreadable file gives an empty string.
    std::string contentOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    // Deleted first, so the file holds exactly these bytes, with no tail of any longer old content
    // and no change of line endings.
    void write (const juce::File& file, const std::string& content)
    {
        file.deleteFile();
        file.create();
        file.appendData (content.data(), content.size());
    }

    /** Records every alert window made through the default look-and-feel. */
    struct AlertRecorder  : public juce::LookAndFeel_V4
    {
        // Only alerts made through the default look-and-feel pass through createAlertWindow below.
        AlertRecorder()   { juce::LookAndFeel::setDefaultLookAndFeel (this); }

        ~AlertRecorder() override
        {
            // Closed before the default is reset, so no alert is left on screen drawn with this
            // look.
            dismissAll();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                              const juce::String& button1, const juce::String& button2, const juce::String& button3,
                                              juce::MessageBoxIconType iconType, int numButtons, juce::Component* associated) override
        {
            // Recorded, then made as usual, so the alert still shows and works.
            alerts.add ({ title, message, iconType });
            return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons, associated);
        }

        void dismissAll()
        {
            // Stops at the first top modal component that is not an alert; the 20 ms loop lets
            // each close take effect before the next is looked at.
            while (auto* alert = dynamic_cast<juce::AlertWindow*> (topModalComponent()))
            {
                alert->exitModalState (0);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            }
        }

        struct Alert { juce::String title, message; juce::MessageBoxIconType icon; };
        juce::Array<Alert> alerts;
    };

    /** Answers the modal dialogs that appear while an action runs on the message thread.
        Each handler is given the top modal component once it is of the handler's type,
        and the next handler waits for the next dialog. When a dialog does not come or
        is not answered in time, every modal component is closed so that the test ends.
    */
    class DialogDriver  : private juce::Timer
    {
    public:
        using Handler = std::function<void (juce::Component&)>;

        // The timer starts before the action because the action blocks in the dialogs' modal
        // loops, and the timer also fires inside those loops; it stops once the action has
        // returned.
        void run (std::function<void()> action, std::vector<std::pair<std::function<bool (juce::Component&)>, Handler>> steps)
        {
            pending = std::move (steps);
            lastAnswered = nullptr;
            timedOut = false;
            startedAt = juce::Time::getMillisecondCounter();
            startTimer (20);
            action();
            stopTimer();
        }

        bool allAnswered() const noexcept    { return pending.empty() && ! timedOut; }

    private:
        void timerCallback() override
        {
            // After longWaitMs every modal component is closed, so the action's modal loops return
            // and the test fails instead of hanging; the unsigned subtraction stays right across a
            // wrap of the counter.
            if (juce::Time::getMillisecondCounter() - startedAt > (juce::uint32) longWaitMs())
            {
                timedOut = true;

                while (auto* c = topModalComponent())
                {
                    c->exitModalState (0);
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                }

                return;
            }

            if (pending.empty())
                return;

            auto* top = topModalComponent();

            // lastAnswered keeps a dialog that is still up after its answer from being handed to
            // the next step.
            if (top == nullptr || top == lastAnswered || ! pending.front().first (*top))
                return;

            // Copied out and removed before it runs, so the handler stays alive while it runs and
            // any tick during it sees only the following step.
            auto step = pending.front();
            pending.erase (pending.begin());
            lastAnswered = top;
            step.second (*top);
        }

        std::vector<std::pair<std::function<bool (juce::Component&)>, Handler>> pending;
        // Only compared with the top modal component, never used to reach it.
        juce::Component* lastAnswered = nullptr;
        juce::uint32 startedAt = 0;
        bool timedOut = false;
    };

    bool isFileDialog (juce::Component& c)        { return dynamic_cast<juce::FileChooserDialogBox*> (&c) != nullptr; }
    bool isAlert (juce::Component& c)             { return dynamic_cast<juce::AlertWindow*> (&c) != nullptr; }

    juce::FileBrowserComponent& browserOf (juce::Component& dialog)
    {
        auto* browser = findDescendant<juce::FileBrowserComponent> (dialog);
        jassert (browser != nullptr);
        return *browser;
    }

    void clickButton (juce::Component& dialog, const juce::String& text)
    {
        auto* button = findDescendant<juce::TextButton> (dialog, [&text] (juce::TextButton& b) { return b.getButtonText() == text; });
        jassert (button != nullptr);
        button->triggerClick();
    }

    struct OpenSaveDialogTest  : public ::testing::Test
    {
        juce::TextEditor& view()
        {
            // The component's first child is taken to be its text view.
            return *dynamic_cast<juce::TextEditor*> (output.getChildComponent (0));
        }

        void click (const char* buttonName)
        {
            // The button is found by its name and its click handler called directly, so no pointer
            // is needed.
            auto* button = findDescendant<juce::Button> (output, [buttonName] (juce::Button& b) { return b.getName() == buttonName; });
            ASSERT_NE (button, nullptr);
            output.buttonClicked (button);
        }

        /** Saves while this process may write files of at most maxNumBytes. The
            process is set up as the program sets itself up at its start, which is all
            that keeps the limit from ending it.
        */
        bool saveWithFileSizeLimit (const juce::File& target, rlim_t maxNumBytes)
        {
            KorvaneApplication::prepareProcess();

            // The limit before the save, put back afterwards whether or not the save worked.
            rlimit previousLimit {};
            getrlimit (RLIMIT_FSIZE, &previousLimit);

            // Only the soft limit is lowered; the hard limit is unchanged, so the soft one can be
            // raised back without privilege.
            rlimit smallLimit = previousLimit;
            smallLimit.rlim_cur = maxNumBytes;
            EXPECT_EQ (setrlimit (RLIMIT_FSIZE, &smallLimit), 0);

            const bool saved = output.saveFile (target);

            // Restored at once, so the test's own later writes are not limited.
            setrlimit (RLIMIT_FSIZE, &previousLimit);
            return saved;
        }

        // First member: it exists before the component is made and outlives it.
        ScopedWorkingDirectory workingDirectory;
        const juce::File folder { workingDirectory.getFolder() };
        OutputComponent output;
        DialogDriver driver;
    };
}

//==============================================================================
TEST_F (OpenSaveDialogTest, OpenProposesIniFilesInTheWorkingDirectoryAndLoadsTheChoice)
{
    const auto file = folder.getChildFile ("board.ini");
    // One line ends in a bare newline, the other in CR LF; both must load as CR LF lines, while
    // the view shows plain newlines.
    write (file, "#KRVM\ncomment\r\n");

    juce::String title;
    juce::File proposed, root;
    // Each starts opposite to the expected value, so a handler that never ran fails the checks.
    bool saveMode = true, iniSuitable = false, txtSuitable = true;

    driver.run ([this] { click ("openButton"); },
    {
        { isFileDialog, [&] (juce::Component& dialog)
          {
              auto& browser = browserOf (dialog);
              title = dialog.getName();
              root = browser.getRoot();
              proposed = browser.getSelectedFile (0);
              saveMode = browser.isSaveMode();
              iniSuitable = browser.isFileSuitable (file);
              // The txt file need not exist: only the dialog's filter is asked.
              txtSuitable = browser.isFileSuitable (folder.getChildFile ("notes.txt"));

              browser.setFileName ("board.ini");
              clickButton (dialog, "Open");
          } }
    });

    ASSERT_TRUE (driver.allAnswered());
    EXPECT_EQ (title, "Choose a file to open...");
    EXPECT_EQ (root, folder);
    // The proposal is the wildcard itself as the name in the working directory.
    EXPECT_EQ (proposed, folder.getChildFile ("*.ini"));
    EXPECT_FALSE (saveMode);
    EXPECT_TRUE (iniSuitable);
    EXPECT_FALSE (txtSuitable);

    EXPECT_EQ (output.lines, juce::StringArray ({ "#KRVM\r\n", "comment\r\n" }));
    EXPECT_EQ (view().getText(), "#KRVM\ncomment\n");
}

TEST_F (OpenSaveDialogTest, SaveProposesTheProductsFileAndAsksBeforeReplacingOne)
{
    struct Case { int mode; const char* proposedName; };

    // Each mode proposes its product's file; both korvane modes share one name.
    for (auto c : { Case { pendaluxMode, "pendalux.ini" }, Case { korvaneMonoMode, "korvane.ini" }, Case { korvaneStereoMode, "korvane.ini" } })
    {
        SCOPED_TRACE (c.proposedName);

        output.setMode (c.mode);
        output.resetDocument();
        // Removed, so that no overwrite question comes up inside this loop.
        folder.getChildFile (c.proposedName).deleteFile();

        juce::String title;
        juce::File proposed;
        bool saveMode = false;

        driver.run ([this] { click ("saveButton"); },
        {
            { isFileDialog, [&] (juce::Component& dialog)
              {
                  auto& browser = browserOf (dialog);
                  title = dialog.getName();
                  proposed = browser.getSelectedFile (0);
                  saveMode = browser.isSaveMode();
                  clickButton (dialog, "Save");
              } }
        });

        ASSERT_TRUE (driver.allAnswered());
        EXPECT_EQ (title, "Choose a file to save...");
        EXPECT_EQ (proposed, folder.getChildFile (c.proposedName));
        EXPECT_TRUE (saveMode);
        // A saved file is the document's lines joined together plus a final CR LF.
        EXPECT_EQ (contentOf (proposed), juce::String (output.lines.joinIntoString ("") + "\r\n").toStdString());
    }

    // Saving over an existing file asks first; the old content is replaced completely.
    AlertRecorder recorder;
    const auto file = folder.getChildFile ("korvane.ini");
    // Far longer than the document, so any tail left of the old content would show in the
    // comparison.
    write (file, std::string (5000, 'x'));
    output.setQwiicAddress (5);

    driver.run ([this] { click ("saveButton"); },
    {
        { isFileDialog, [] (juce::Component& dialog) { clickButton (dialog, "Save"); } },
        { isAlert,      [] (juce::Component& alert)  { dynamic_cast<juce::AlertWindow&> (alert).triggerButtonClick ("Overwrite"); } }
    });

    ASSERT_TRUE (driver.allAnswered());
    ASSERT_EQ (recorder.alerts.size(), 1);
    EXPECT_EQ (recorder.alerts[0].title, "File already exists");
    EXPECT_EQ (contentOf (file), juce::String (output.lines.joinIntoString ("") + "\r\n").toStdString());
    // Only the two product files: no temporary file is left beside them.
    EXPECT_EQ (workingDirectory.getFileNames(), juce::StringArray ({ "korvane.ini", "pendalux.ini" }));
}

TEST_F (OpenSaveDialogTest, CancellingEitherDialogChangesNothing)
{
    output.setBaudRate (3);
    // The document and the view differ from a fresh state, so a cancel that reloaded or rewrote
    // either would show.
    view().setText ("typed by the user");
    const auto before = output.lines;

    for (auto* buttonName : { "openButton", "saveButton" })
    {
        SCOPED_TRACE (buttonName);

        driver.run ([this, buttonName] { click (buttonName); },
        {
            { isFileDialog, [] (juce::Component& dialog) { clickButton (dialog, "Cancel"); } }
        });

        ASSERT_TRUE (driver.allAnswered());
        EXPECT_EQ (output.lines, before);
        EXPECT_EQ (view().getText(), "typed by the user");
        EXPECT_TRUE (workingDirectory.getFileNames().isEmpty());
    }
}

//==============================================================================
TEST_F (OpenSaveDialogTest, FailedOpenChangesNothingAndSaysWhy)
{
    AlertRecorder recorder;

    output.setBaudRate (3);
    view().setText ("typed by the user");
    const auto before = output.lines;

    // An init file is small; files far beyond that are refused before they are loaded.
    const auto tooManyLines = folder.getChildFile ("many.ini");
    // 200000 newlines and a last character make 200001 lines, one over the limit; fits.ini below
    // has exactly 200000.
    write (tooManyLines, std::string (200000, '\n') + "x");

    const auto tooLarge = folder.getChildFile ("large.ini");
    // 16 MiB and one byte, one byte over the limit.
    write (tooLarge, std::string (16 * 1024 * 1024 + 1, 'x'));

    const auto justBelowTheLimits = folder.getChildFile ("fits.ini");
    write (justBelowTheLimits, std::string (199999, '\n') + "x");

    // Reading these the ordinary way waits for good; their watchdogs end such a wait,
    // so that a regression fails instead of hanging.
    NamedPipe pipe (folder.getChildFile ("pipe.ini").getFullPathName().toStdString(), longWaitMs());
    PseudoTerminal terminal (longWaitMs());
    ASSERT_TRUE (pipe.isValid());
    ASSERT_TRUE (terminal.isValid());

    struct Case { juce::File file; const char* reason; };

    const Case cases[] =
    {
        { folder.getChildFile ("missing.ini"),  "No such file or directory" },
        { folder,                               "It is a folder." },
        { tooManyLines,                         "It has more than 200000 lines." },
        { tooLarge,                             "It is larger than 16 MB." },
        { juce::File (pipe.getPath()),          "It is not a regular file." },
        { juce::File (terminal.getPath()),      "It is not a regular file." },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());

        // Called directly, without a dialog; each case must leave the document and view as they
        // were and raise one alert.
        EXPECT_FALSE (output.openFile (c.file));
        EXPECT_EQ (output.lines, before);
        EXPECT_EQ (view().getText(), "typed by the user");

        ASSERT_EQ (recorder.alerts.size(), 1);
        EXPECT_EQ (recorder.alerts[0].title, "Cannot Open File");
        EXPECT_EQ (recorder.alerts[0].message, "The file \"" + c.file.getFullPathName() + "\" could not be read.\n\n"
                                                 + c.reason + "\n\nThe current settings have not been changed.");
        EXPECT_EQ (recorder.alerts[0].icon, juce::MessageBoxIconType::InfoIcon);
        // The alert is still up as the top modal component when openFile returns, so it is closed
        // before the next case.
        EXPECT_TRUE (isAlert (*topModalComponent()));

        recorder.dismissAll();
        recorder.alerts.clear();
    }

    // Neither watchdog had to end a wait: the pipe and the terminal were refused without being
    // read.
    EXPECT_FALSE (pipe.wasRescued());
    EXPECT_FALSE (terminal.wasRescued());

    // A file exactly at the line limit loads with no alert.
    EXPECT_TRUE (output.openFile (justBelowTheLimits));
    EXPECT_EQ (output.lines.size(), 200000);
    EXPECT_TRUE (recorder.alerts.isEmpty());
}

TEST_F (OpenSaveDialogTest, FailedSaveSaysWhyAndWhetherTheOldFileIsLeft)
{
    AlertRecorder recorder;
    const std::string old = "#KRVS\n#BAUD 2400\r\n";

    const auto file = folder.getChildFile ("korvane.ini");
    write (file, old);

    // A file of two names is written in place.
    const auto linked = folder.getChildFile ("linked.ini");
    write (linked, old);
    // linked.ini and backup.ini become two names of one file.
    ASSERT_EQ (::link (linked.getFullPathName().toRawUTF8(), folder.getChildFile ("backup.ini").getFullPathName().toRawUTF8()), 0);

    // The document is larger than the files this process may write for a moment.
    output.lines.insert (1, juce::String::repeatedString ("#", 20000) + "\r\n");
    output.refreshText();

    auto saveWithSmallFileSizeLimit = [this] (const juce::File& target) { return saveWithFileSizeLimit (target, 4096); };
    auto save = [this] (const juce::File& target) { return output.saveFile (target); };

    const juce::String leftAsItWas = "Any file of that name has been left as it was.";
    const juce::String mayBeIncomplete = "The file may not hold all of the new content: save it again.";

    struct Case
    {
        const char* name;
        juce::File target;
        std::function<bool (const juce::File&)> saveFile;
        const char* reason;
        juce::String outcome;
    };

    // Each reason is the system's own error text, except for the folder case, which has its own
    // wording.
    const Case cases[] =
    {
        { "a file larger than this process may write",  file,                                   saveWithSmallFileSizeLimit, "File too large",            leftAsItWas },
        { "inside a file",                               file.getChildFile ("inside.ini"),       save,                       "Not a directory",           leftAsItWas },
        { "a folder",                                    folder,                                 save,                       "A folder has that name.",   leftAsItWas },
        { "in a folder that has gone",                   folder.getChildFile ("card/korvane.ini"), save,                     "No such file or directory", leftAsItWas },
        { "too large, while written in place",          linked,                                 saveWithSmallFileSizeLimit, "File too large",            leftAsItWas },
        { "a new file, too large",                      folder.getChildFile ("new.ini"),        saveWithSmallFileSizeLimit, "File too large",            leftAsItWas },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        EXPECT_FALSE (c.saveFile (c.target));

        ASSERT_EQ (recorder.alerts.size(), 1);
        EXPECT_EQ (recorder.alerts[0].title, "Cannot Save File");
        EXPECT_EQ (recorder.alerts[0].icon, juce::MessageBoxIconType::InfoIcon);
        EXPECT_EQ (recorder.alerts[0].message, "The file \"" + c.target.getFullPathName() + "\" could not be written.\n\n"
                                                 + c.reason + "\n\n" + c.outcome);

        recorder.dismissAll();
        recorder.alerts.clear();
    }

    // Every failed save left the old content, also in the file written in place under both of its
    // names.
    EXPECT_EQ (contentOf (file), old);
    EXPECT_EQ (contentOf (linked), old);
    EXPECT_EQ (contentOf (folder.getChildFile ("backup.ini")), old);

    // No half-written file is left, and no folder was made.
    EXPECT_EQ (workingDirectory.getFileNames(), juce::StringArray ({ "backup.ini", "korvane.ini", "linked.ini" }));
}

TEST_F (OpenSaveDialogTest, AFailedSaveThatLeavesANewFileSaysSo)
{
    // A new file in an append-only folder is made under its own name, and cannot go
    // again once it is there.
    const auto card = folder.getChildFile ("card");
    ASSERT_TRUE (card.createDirectory());

    // changeInodeFlags returns a nonzero error number when the flag cannot be set, as on file
    // systems without append-only folders or without the privilege.
    if (auto error = changeInodeFlags (card.getFullPathName().toStdString(), FS_APPEND_FL, 0))
        GTEST_SKIP() << "cannot make a folder append-only here: " << std::strerror (error);

    output.lines.insert (1, juce::String::repeatedString ("#", 20000) + "\r\n");
    output.refreshText();

    AlertRecorder recorder;
    const auto file = card.getChildFile ("korvane.ini");
    // The limit makes the write fail after the new file exists; the append-only folder keeps it
    // from being removed, so the message must say the file may be incomplete.
    EXPECT_FALSE (saveWithFileSizeLimit (file, 4096));

    ASSERT_EQ (recorder.alerts.size(), 1);
    EXPECT_EQ (recorder.alerts[0].message, "The file \"" + file.getFullPathName() + "\" could not be written.\n\n"
                                             "File too large\n\nThe file may not hold all of the new content: save it again.");

    EXPECT_TRUE (file.existsAsFile());
    // Only the one file: nothing else was made in the folder.
    EXPECT_EQ (card.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (OpenSaveDialogTest, AFullDiskIsReportedWithTheSystemsReason)
{
    // A 64 KiB file system of this test's own, filled up.
    SmallFileSystem disk (64 * 1024);

    if (! disk.isAvailable())
        GTEST_SKIP() << "no private mount namespace on this machine: " << disk.getProblem();

    const juce::File card (disk.getFolder());
    const std::string old = "#KRVS\n#BAUD 2400\r\n";
    const auto file = card.getChildFile ("korvane.ini");
    write (file, old);

    {
        // Written in 4096 byte blocks, at most 64, until a write fails; each flush makes a failure
        // show at once. The stream closes at the end of the block.
        juce::FileOutputStream filler (card.getChildFile ("filler"));
        const std::string block (4096, 'f');

        for (int i = 0; i < 64 && filler.write (block.data(), block.size()); ++i)
            filler.flush();
    }

    output.lines.insert (1, juce::String::repeatedString ("#", 20000) + "\r\n");
    output.refreshText();

    AlertRecorder recorder;
    // No size limit here: the save fails only because the disk is full.
    EXPECT_FALSE (output.saveFile (file));

    ASSERT_EQ (recorder.alerts.size(), 1);
    EXPECT_EQ (recorder.alerts[0].title, "Cannot Save File");
    EXPECT_EQ (recorder.alerts[0].message, "The file \"" + file.getFullPathName() + "\" could not be written.\n\n"
                                             "No space left on device\n\nAny file of that name has been left as it was.");

    EXPECT_EQ (contentOf (file), old);

    juce::StringArray names;

    for (auto& f : card.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());

    // findChildFiles returns no fixed order, so the names are sorted before comparing.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "filler", "korvane.ini" }));
}
