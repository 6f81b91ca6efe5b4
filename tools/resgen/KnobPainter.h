#pragma once

#include <juce_graphics/juce_graphics.h>

namespace resgen
{

// A console knob seen from above on a 512 x 512 transparent square: a cap of the given colour with a
// white pointer at twelve o'clock, on a light fluted skirt, with a soft shadow around it. The knob is
// centred and lit evenly from all round, so it can be drawn at any rotation.
juce::Image paintKnob(juce::Colour cap);

} // namespace resgen
