/*
 * Paints the label either as plain text in its own colour and fontHeight, or as light text over a
 * darker copy one pixel lower on a translucent black plate, then adds the design-mode frame.
 */
#include "controls/DragLabel.h"

#include "controls/DesignMode.h"
#include "controls/Fonts.h"

#include <algorithm>

namespace omvitz
{

void DragLabel::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    if (darkPlate)
    {
        g.setColour(juce::Colours::black.withAlpha(0.26f));
        g.fillRoundedRectangle(bounds, 2.0f);
        // On the plate the text height is 78% of the label's height, capped at 10, and fontHeight
        // plays no part.
        g.setFont(panelFont(std::min(0.78f * bounds.getHeight(), 10.0f)));
        g.setColour(juce::Colours::black.withAlpha(0.45f));
        g.drawText(text, bounds.translated(0.0f, 1.0f), juce::Justification::centred, true);
        g.setColour(juce::Colour(0xffeef3f5));
        g.drawText(text, bounds, juce::Justification::centred, true);
    }
    else
    {
        g.setFont(panelFont(fontHeight));
        g.setColour(colour);
        g.drawText(text, bounds, juce::Justification::centred, true);
    }
    DesignMouse::paintOverlay(layout, g, *this);
}

} // namespace omvitz
