#pragma once

#include "dsp/ControlTable.h"

#include <juce_core/juce_core.h>

#include <optional>

// The texts hosts show for the strip's parameters, and the values texts typed into a host stand for.
// A number reads with two decimals and its unit ("7500.00 Hz", "-12.00 dB", "300.00 ms", "4.00:1"; a Q
// has none) and the fader's stop reads "-inf dB". Typed text may carry the unit or not, in the usual
// written forms: "3k", "3 kHz", "2k5" and "3000" for Hz, "0.3 s", "0.3s" and "300" for ms, "-3 dB", "4:1",
// with a comma or a point as the decimal mark. A bare number is in the control's own unit.
namespace omvitz::controltext
{

juce::String textOf(const ControlSpec& spec, float value);

// The value in the control's own unit (a switch 0 or 1, a choice its index), or nothing when the text
// cannot be read as one. Not limited to the control's range.
std::optional<float> valueOf(const ControlSpec& spec, const juce::String& text);

// A meter's reading from its 0-to-1 value in the tenths of a dB its text shows, without allocation, for the
// audio thread; its text ("-12.3 dB"), and that value back from such a text.
long meterTenths(Meter meter, float value);
juce::String meterText(Meter meter, float value);
std::optional<float> meterValueOf(Meter meter, const juce::String& text);

} // namespace omvitz::controltext
