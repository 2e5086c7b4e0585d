#include "KorvaneApplication.h"

KorvaneApplication::~KorvaneApplication() = default;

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
                      DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    centreWithSize (1000, 650);
    setVisible (true);
}

void KorvaneApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
