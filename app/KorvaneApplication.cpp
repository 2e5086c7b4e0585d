#include "KorvaneApplication.h"
#include "main/MainContentComponent.h"

#include <csignal>

KorvaneApplication::KorvaneApplication()
{
    prepareProcess();
}

KorvaneApplication::~KorvaneApplication() = default;

void KorvaneApplication::prepareProcess()
{
    // By default the system ends a process that writes past its file-size limit, and
    // with it the user's unsaved work.
    std::signal (SIGXFSZ, SIG_IGN);
}

const juce::String KorvaneApplication::getApplicationName()     { return "Pavoline"; }
const juce::String KorvaneApplication::getApplicationVersion()  { return "2.0.0"; }
bool KorvaneApplication::moreThanOneInstanceAllowed()           { return true; }

void KorvaneApplication::initialise (const juce::String&)
{
    mainWindow.reset (new MainWindow (getApplicationName()));
}

void KorvaneApplication::shutdown()
{
    mainWindow = nullptr;
}

void KorvaneApplication::anotherInstanceStarted (const juce::String&) {}

void KorvaneApplication::systemRequestedQuit()
{
    quit();
}

KorvaneApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel()
                          .findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons,
                      false)
{
    // The native window is made only when the window is shown, at its final size.
    // A window that cannot be resized tells the window manager that its current size
    // is both its smallest and its largest; resizing an existing native window from
    // its first 128 x 128 lets a busy window manager hold it at that size.
    setUsingNativeTitleBar (true);
    setContentOwned (new MainContentComponent(), true);
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);

    // Paints the first frame now, before the message loop handles any event. The framework's
    // first paint also moves the window to where the component is. From the message loop it
    // can come after the framework has taken the window's place from a window manager that
    // has only just put the window into a frame at the top left of the screen, and would
    // then send the window there for good.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

void KorvaneApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
