#include "RemoteControl.h"

#include "main/WindowElements.h"
#include "serial/Communicator.h"

using WindowElements::setUpLabel;

namespace
{
    void setUpReadOut (juce::Label& label)
    {
        setUpLabel (label);
        label.setColour (juce::Label::backgroundColourId, juce::Colour (0xff797777));
    }

    /** The largest reply the receiver accepts: a frame of 31 bytes less its start,
        length and end bytes.
    */
    constexpr int maxReplySize = CommandFrame::maxReceivedLength - 4;
}

//==============================================================================
RemoteControl::RemoteControl()
{
    getInfoButton.reset (new juce::TextButton ("get info button"));
    addAndMakeVisible (getInfoButton.get());
    getInfoButton->setTooltip (TRANS("This button will fetch and display the connected products version string, number of voices available and the number of tracks on the installed microSD card.\n"
                                     "\n"
                                     "This button is not available if there is no active serial port open or available."));
    getInfoButton->setButtonText (TRANS("Get Info"));
    getInfoButton->addListener (this);
    getInfoButton->setBounds (40, 32, 80, 24);

    versionLabel.reset (new juce::Label ("version label", juce::String()));
    addAndMakeVisible (versionLabel.get());
    setUpReadOut (*versionLabel);
    versionLabel->setBounds (192, 32, 184, 24);

    voicesLabel.reset (new juce::Label ("version label", juce::String()));
    addAndMakeVisible (voicesLabel.get());
    setUpReadOut (*voicesLabel);
    voicesLabel->setBounds (512, 32, 56, 24);

    tracksLabel.reset (new juce::Label ("version label", juce::String()));
    addAndMakeVisible (tracksLabel.get());
    setUpReadOut (*tracksLabel);
    tracksLabel->setBounds (512, 64, 56, 24);

    versionCaptionLabel.reset (new juce::Label ("new label", TRANS("Version")));
    addAndMakeVisible (versionCaptionLabel.get());
    setUpLabel (*versionCaptionLabel);
    versionCaptionLabel->setBounds (133, 32, 63, 24);

    voicesCaptionLabel.reset (new juce::Label ("new label", TRANS("Number of Voices")));
    addAndMakeVisible (voicesCaptionLabel.get());
    setUpLabel (*voicesCaptionLabel);
    voicesCaptionLabel->setBounds (389, 32, 120, 24);

    tracksCaptionLabel.reset (new juce::Label ("new label", TRANS("Number of Tracks on microSD Card")));
    addAndMakeVisible (tracksCaptionLabel.get());
    setUpLabel (*tracksCaptionLabel);
    tracksCaptionLabel->setBounds (280, 64, 231, 24);

    setSize (600, 400);

    communicator = nullptr;
    getInfoButton->setEnabled (false);
}

RemoteControl::~RemoteControl()
{
    getInfoButton = nullptr;
    versionLabel = nullptr;
    voicesLabel = nullptr;
    tracksLabel = nullptr;
    versionCaptionLabel = nullptr;
    voicesCaptionLabel = nullptr;
    tracksCaptionLabel = nullptr;

    if (communicator != nullptr)
        communicator->removeChangeListener (this);
}

//==============================================================================
void RemoteControl::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void RemoteControl::resized()
{
    // Every control has fixed bounds, set in the constructor.
}

//==============================================================================
void RemoteControl::setCommunicator (Communicator* newCommunicator)
{
    if (communicator != nullptr && communicator != newCommunicator)
        communicator->removeChangeListener (this);

    communicator = newCommunicator;

    // A link can open many times; the broadcaster lists the page only once.
    if (communicator != nullptr)
        communicator->addChangeListener (this);
}

void RemoteControl::setGetInfoEnabled (bool shouldBeEnabled)
{
    getInfoButton->setEnabled (shouldBeEnabled);
}

//==============================================================================
void RemoteControl::buttonClicked (juce::Button* buttonThatWasClicked)
{
    if (buttonThatWasClicked != getInfoButton.get())
        return;

    if (communicator == nullptr || ! communicator->portOpen
         || communicator->serialPort == nullptr || communicator->outputStream == nullptr)
        return;

    const auto versionRequest = CommandFrame::makeRequest (CommandFrame::getVersionCommand);
    communicator->outputStream->write (versionRequest.getData(), versionRequest.getSize());

    juce::Thread::sleep (requestPauseMs);

    // The version reply has usually arrived during the pause. The receiver takes no new
    // frame while a reply waits in its slot, so the slot is emptied here: otherwise a
    // board that answers the second request before this handler has returned would
    // have its system-info reply dropped.
    showWaitingReply();

    const auto systemInfoRequest = CommandFrame::makeRequest (CommandFrame::getSystemInfoCommand);
    communicator->outputStream->write (systemInfoRequest.getData(), systemInfoRequest.getSize());
}

void RemoteControl::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showWaitingReply();
}

void RemoteControl::showWaitingReply()
{
    if (communicator == nullptr || ! communicator->replyReady.load (std::memory_order_acquire))
        return;

    juce::uint8 reply[CommandFrame::maxReceivedLength] = {};
    const int size = communicator->copyReply (reply);

    // Only now is the slot free for the receiver's next frame.
    communicator->replyReady.store (false, std::memory_order_release);

    showReply (reply, size);
}

void RemoteControl::showReply (const juce::uint8* reply, int size)
{
    size = juce::jmin (size, maxReplySize);

    if (size < 1)
        return;

    if (reply[0] == CommandFrame::versionReply)
    {
        // One byte per character, bytes from 0x80 up as their Latin-1 characters,
        // up to the first zero byte or the end of the reply.
        juce::juce_wchar text[maxReplySize] = {};
        int length = 0;

        for (int i = 1; i < size && reply[i] != 0; ++i)
            text[length++] = (juce::juce_wchar) reply[i];

        versionLabel->setText (juce::String (juce::CharPointer_UTF32 (text), (size_t) length),
                               juce::dontSendNotification);
    }
    else if (reply[0] == CommandFrame::systemInfoReply)
    {
        // A count is shown only when all its bytes arrived in this reply; otherwise its
        // read-out keeps what it showed.
        if (size >= 2)
            voicesLabel->setText (juce::String ((int) reply[1]), juce::dontSendNotification);

        if (size >= 4)
            tracksLabel->setText (juce::String ((int) reply[2] + 256 * (int) reply[3]), juce::dontSendNotification);
    }
}
