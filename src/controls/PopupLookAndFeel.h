#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace omvitz
{

// What the panel opens over itself: the value bubble, tooltips, the menu and its sub-menus, the dialogs. Dark
// slate with the panel's font and amber accents. (Their size follows the panel: the editor opens them inside
// its scaled canvas, or for it.)
class PopupLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PopupLookAndFeel();

    juce::Font getPopupMenuFont() override;
    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;

    // Message boxes the framework builds take this look too, not the framework's default one.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;

    // A control's value bubble takes the control's own look-and-feel: this gives that one the same colours.
    static void colourBubbles(juce::LookAndFeel& controlLook);
};

} // namespace omvitz
