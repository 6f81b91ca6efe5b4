#pragma once

#include <juce_graphics/juce_graphics.h>

namespace resgen
{

// The maker's mark on a 500 x 500 transparent square: the letters OMVI between a dial scale and a fader
// slot, inside a ring; light on nothing, bold enough to read at 55 pixels on the dark panel.
juce::Image paintLogo();

} // namespace resgen
