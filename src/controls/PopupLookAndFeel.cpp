/*
 * Gives pop-up surfaces (menus, tooltips, value bubbles, alert windows and the editors and buttons
 * inside them) a dark slate look with amber accents and the panel's font. The constructor
 * registers every colour id once; drawing and font overrides then read those colours or the file's
 * palette and route all text through panelFont at fixed heights. colourBubbles is static so it can
 * also colour another look-and-feel, because a bubble follows the look of the control that owns
 * it. createAlertWindow builds the window through the base class and then attaches this look to
 * it.
 */
#include "controls/PopupLookAndFeel.h"

#include "controls/Fonts.h"

#include <cmath>

namespace omvitz
{
namespace
{
// Palette shared by the constructor and the menu border; amber serves both as highlight fill and
// as outline, and onAmber is the text drawn on amber.
const juce::Colour slate(0xff232a30);
const juce::Colour slateEdge(0xff11161a);
const juce::Colour raised(0xff323b43);
const juce::Colour ink(0xffe8e2d0);
const juce::Colour amber(0xffe2882a);
const juce::Colour onAmber(0xff15191c);

// Heights passed to panelFont; the button height can still be lowered by getTextButtonFont.
constexpr float menuFontHeight = 15.0f;
constexpr float titleFontHeight = 17.0f;
constexpr float messageFontHeight = 15.0f;
constexpr float dialogFontHeight = 14.0f;
constexpr float buttonFontHeight = 14.0f;
} // namespace

PopupLookAndFeel::PopupLookAndFeel()
{
    setColour(juce::PopupMenu::backgroundColourId, slate);
    setColour(juce::PopupMenu::textColourId, ink);
    setColour(juce::PopupMenu::headerTextColourId, amber);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, amber);
    setColour(juce::PopupMenu::highlightedTextColourId, onAmber);

    setColour(juce::TooltipWindow::backgroundColourId, slate);
    setColour(juce::TooltipWindow::outlineColourId, amber);
    // Bubbles whose owner already uses this look get the same colours as those applied to other
    // controls' looks.
    colourBubbles(*this);

    setColour(juce::AlertWindow::backgroundColourId, slate);
    setColour(juce::AlertWindow::textColourId, ink);
    setColour(juce::AlertWindow::outlineColourId, amber);
    setColour(juce::TextEditor::backgroundColourId, slateEdge);
    setColour(juce::TextEditor::textColourId, ink);
    setColour(juce::TextEditor::outlineColourId, raised);
    setColour(juce::TextEditor::focusedOutlineColourId, amber);
    // Selection is amber at 0.45 alpha so selected text stays readable over it.
    setColour(juce::TextEditor::highlightColourId, amber.withAlpha(0.45f));
    setColour(juce::CaretComponent::caretColourId, amber);
    setColour(juce::TextButton::buttonColourId, raised);
    setColour(juce::TextButton::buttonOnColourId, amber);
    setColour(juce::TextButton::textColourOffId, ink);
    setColour(juce::TextButton::textColourOnId, onAmber);
    setColour(juce::ComboBox::outlineColourId, amber);
}

void PopupLookAndFeel::colourBubbles(juce::LookAndFeel& controlLook)
{
    controlLook.setColour(juce::BubbleComponent::backgroundColourId, slate);
    controlLook.setColour(juce::BubbleComponent::outlineColourId, amber);
    controlLook.setColour(juce::TooltipWindow::textColourId, ink); // the bubble's text
}

juce::Font PopupLookAndFeel::getPopupMenuFont()
{
    return panelFont(menuFontHeight);
}

void PopupLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // The fill reads the colour id, so a later setColour changes it, but the 1 px border always
    // uses amber at 0.6 alpha.
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    g.setColour(amber.withAlpha(0.6f));
    g.drawRect(0, 0, width, height, 1);
}

juce::AlertWindow* PopupLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                       const juce::String& button1,
                                                       const juce::String& button2,
                                                       const juce::String& button3,
                                                       juce::MessageBoxIconType iconType, int numButtons,
                                                       juce::Component* associatedComponent)
{
    auto* window = LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, iconType,
                                                     numButtons, associatedComponent);
    // With the look set on the window itself, it and its child buttons and editors take their
    // colours and fonts from this object rather than from the default look.
    window->setLookAndFeel(this);
    return window;
}

juce::Font PopupLookAndFeel::getAlertWindowTitleFont()
{
    return panelFont(titleFontHeight, true);
}

juce::Font PopupLookAndFeel::getAlertWindowMessageFont()
{
    return panelFont(messageFontHeight);
}

juce::Font PopupLookAndFeel::getAlertWindowFont()
{
    return panelFont(dialogFontHeight);
}

juce::Font PopupLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // The font shrinks with short buttons: a 20 px button gives min(14, 12) = 12, and a 30 px
    // button gives 14.
    return panelFont(juce::jmin(buttonFontHeight, static_cast<float>(buttonHeight) * 0.6f), true);
}

} // namespace omvitz
