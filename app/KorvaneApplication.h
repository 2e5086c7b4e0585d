#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The application object: names the program and owns its one main window. */
class KorvaneApplication  : public juce::JUCEApplication
{
public:
    KorvaneApplication();
    ~KorvaneApplication() override;

    /** Sets up the process as the program needs it before anything else runs: a
        file-size limit (ulimit -f) that a save reaches makes the write fail with
        "File too large", which the save reports, instead of ending the program.
    */
    static void prepareProcess();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    //==============================================================================
    /** The document window that holds the main panel. */
    class MainWindow  : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
