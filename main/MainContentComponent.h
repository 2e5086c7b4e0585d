#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "main/MyLookAndFeel.h"
#include "main/HelpComponent.h"

class TriggerSettings;
class MidiSettings;
class AudioSettings;
class RemoteControl;
class OutputComponent;
class Communicator;

//==============================================================================
/**
    The content of the main window: the header, the product and document
    selectors, the serial controls, the help box, the tab pages and the
    init-file document view.
*/
class MainContentComponent  : public juce::Component,
                              public juce::ComboBox::Listener,
                              public juce::Button::Listener
{
public:
    MainContentComponent();
    ~MainContentComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void comboBoxChanged (juce::ComboBox* comboBoxThatHasChanged) override;
    void buttonClicked (juce::Button* buttonThatWasClicked) override;

    /** Selects an item of the baud-rate selector without notification, when the
        selector holds at least that many items.
    */
    void selectBaudId (int itemId);

    /** Selects an item of the Qwiic selector without notification, when the
        selector holds at least that many items.
    */
    void selectQwiicId (int itemId);

    /** Applies the product of an opened init file everywhere, without an alert and
        without regenerating the document.
    */
    void setMode (int newMode);

    //==============================================================================
    // The pages, owned by the tabbed component.
    TriggerSettings* triggerSettings = nullptr;
    MidiSettings* midiSettings = nullptr;
    AudioSettings* audioSettings = nullptr;
    RemoteControl* remoteControl = nullptr;

    std::unique_ptr<OutputComponent> outputComponent;
    std::unique_ptr<Communicator> communicator;

    int selectedPortId = 0;
    int mode = 1;

    MyLookAndFeel lookAndFeel;

    std::unique_ptr<juce::GroupComponent> groupComponent;
    std::unique_ptr<juce::TabbedComponent> tabbedComponent;
    std::unique_ptr<juce::ComboBox> modeComboBox;
    std::unique_ptr<HelpComponent> helpWindow;
    std::unique_ptr<juce::Label> productLabel;
    std::unique_ptr<juce::ComboBox> portComboBox;
    std::unique_ptr<juce::Label> portLabel;
    std::unique_ptr<juce::ComboBox> baudComboBox;
    std::unique_ptr<juce::Label> baudLabel;
    std::unique_ptr<juce::ComboBox> testBaudComboBox;
    std::unique_ptr<juce::Label> testBaudLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::TextButton> stopAllButton;
    std::unique_ptr<juce::Label> qwiicLabel;
    std::unique_ptr<juce::ComboBox> qwiicComboBox;

    juce::Image emblemImage;

private:
    //==============================================================================
    void productSelectorChanged();
    void baudRateSelectorChanged();
    void applyModeToPagesAndLink (int newMode);
    void enableControlsForMode (int newMode);
    void applySavedMode();

    void fillPortSelectorAndOpenFirstPort();
    void portSelectorChanged();
    bool openLink (const juce::String& portText);
    void setSerialControlsEnabled (bool shouldBeEnabled);

    //==============================================================================
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
