#pragma once

// What the editor's files share: the panel's colours, sizes, arcs and timings, and where a control is placed.
#include "editor/TZEditor.h"

namespace omvitz::panel
{
// Rotary arcs in radians, clockwise from twelve o'clock: where a knob's travel starts and ends (45 and 315
// degrees for most, 225 and 495 for knobs whose travel wraps through twelve o'clock). Some knobs were first
// laid out with the arcs rounded to three decimals; arc45Short and arc315Short keep those knobs exactly as
// they have always been drawn (the difference, 0.0004 rad, is a hundredth of a pixel at a knob's radius).
inline constexpr float arc30 = 0.5236f;
inline constexpr float arc45 = 0.7854f;
inline constexpr float arc45Short = 0.785f;
inline constexpr float arc120 = 2.0944f;
inline constexpr float arc225 = 3.927f;
inline constexpr float arc315 = 5.4978f;
inline constexpr float arc315Short = 5.498f;
inline constexpr float arc330 = 5.7596f;
inline constexpr float arc420 = 7.3304f;
inline constexpr float arc495 = 8.6394f;

inline constexpr int timerMs = 41;
inline constexpr int scaleTickLimit = 72;
inline constexpr int resizeRetryLimit = 3;
inline constexpr int popupHoverMs = 2000;
inline constexpr int toggleWidth = 46;
inline constexpr int toggleHeight = 17;
inline constexpr int miniSwitchSize = 11;
inline constexpr float meterCeilingDb = 10.0f;
inline constexpr float readoutFloorDb = -99.0f;
inline constexpr float lampThresholdDb = 0.5f;
inline constexpr float lampStepDb = 0.04f;
inline constexpr double compThrPullDb = 20.0;
inline constexpr double gateThrPullDb = 30.0;
inline constexpr double autoReleaseMs = 2900.0;
inline constexpr float faderInsetShare = 0.07f;
inline constexpr float pullLegendHeight = 8.5f; // the pull switches' legends: capitals about 6 px high

inline constexpr juce::uint32 buttonColour = 0xff272d33;
inline constexpr juce::uint32 amber = 0xffe8c93a;
inline constexpr juce::uint32 red = 0xffd2372a;
inline constexpr juce::uint32 green = 0xff3fb84a;
inline constexpr juce::uint32 teal = 0xff1f8fa8;
inline constexpr juce::uint32 olive = 0xff86885a;
inline constexpr juce::uint32 grey = 0xff8b8e8c;
inline constexpr juce::uint32 orange = 0xffe2882a;
inline constexpr juce::uint32 charcoal = 0xff313336;
inline constexpr juce::uint32 compLampColour = 0xffe23a2e;
inline constexpr juce::uint32 gateLampColour = 0xff2fd24a;
// The small print on the plate (the pull legends, the lamp meters' names and numbers): light enough for a
// contrast of 5:1 and more against the plate where it sits.
inline constexpr juce::uint32 smallPrint = 0xfff4f6f7;

inline const juce::Rectangle<int> logoArea{318, 469, 52,
                                           52}; // its artwork (480 of 500 px) inside the output strip
inline const juce::Rectangle<float> monoBadge{208.0f, 520.0f, 54.0f, 15.0f};
// Design mode's hint: along the panel's bottom edge, below every control.
inline const juce::Rectangle<int> designBanner{8, 537, 454, 12};

// A place stored outside the canvas (by an older version, or a hand-edited file) is brought back inside it.
juce::Rectangle<int> insideCanvas(juce::Rectangle<int> r);
// Where a control is: the user's override of its place, else its baked row, else the fallback.
juce::Rectangle<int> placed(const juce::String& key, juce::Rectangle<int> fallback);
// The layout a control has before any user override: its baked row, else its fallback.
juce::Rectangle<int> shipped(const juce::String& key, juce::Rectangle<int> fallback);
} // namespace omvitz::panel
