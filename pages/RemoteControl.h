#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Communicator;

//==============================================================================
/**
    The "Remote Control" tab page of the main panel.

    Get Info asks the connected board for its version text and its system
    information; the board's replies reach the page as change messages of the
    Communicator and are shown in three read-outs: the version text, the number
    of voices and the number of tracks on the board's microSD card. The page has
    no product mode and writes nothing into the init-file document.
*/
class RemoteControl  : public juce::Component,
                       public juce::ChangeListener,
                       public juce::Button::Listener
{
public:
    //==============================================================================
    RemoteControl();
    ~RemoteControl() override;

    //==============================================================================
    /** Stores the serial link whose replies this page shows, and listens to it (once,
        however often the link opens).
    */
    void setCommunicator (Communicator* newCommunicator);
    Communicator* getCommunicator() const noexcept      { return communicator; }

    /** Enables or disables Get Info; the main panel enables it while a link is open. */
    void setGetInfoEnabled (bool shouldBeEnabled);

    /** The pause between the version request and the system-info request. */
    static constexpr int requestPauseMs = 200;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows the reply waiting in the Communicator's slot, if any, and releases the slot. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void buttonClicked (juce::Button* buttonThatWasClicked) override;

private:
    //==============================================================================
    /** Copies the waiting reply out of the slot, shows it and releases the slot;
        does nothing while no reply waits.
    */
    void showWaitingReply();

    /** Shows a version or system-info reply (code and payload); any other reply,
        and an empty one, shows nothing.
    */
    void showReply (const juce::uint8* reply, int size);

    Communicator* communicator = nullptr;

public:
    //==============================================================================
    // The controls, in creation order.
    std::unique_ptr<juce::TextButton> getInfoButton;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::Label> voicesLabel;
    std::unique_ptr<juce::Label> tracksLabel;
    std::unique_ptr<juce::Label> versionCaptionLabel;
    std::unique_ptr<juce::Label> voicesCaptionLabel;
    std::unique_ptr<juce::Label> tracksCaptionLabel;

private:
    //==============================================================================
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemoteControl)
};
