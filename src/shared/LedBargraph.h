#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace redodev
{

// A vertical level meter: a dB scale on the left and a glowing amber LED bar on the right, divided into fine
// segments, with a held peak marker and an optional glass overlay. The owner writes level (dB) on the
// message thread; the meter's own 33 ms timer smooths and holds it, and paint draws the result. It has no
// mouse behaviour.
class LedBargraph : public juce::Component, public juce::Timer
{
public:
    static constexpr float floorDb = -100.0f;

    LedBargraph();
    ~LedBargraph() override;

    bool glass = false;        // draw the glass overlay
    float level = floorDb;     // the latest input level, written by the owner; not finite reads as floorDb
    float displayed = floorDb; // the smoothed level the bar shows
    float peak = floorDb;      // the held peak
    int holdTicks = 0;         // ticks left before the peak starts to fall

    // A level's height as a fraction of the bar, piecewise linear: 0 at floorDb and below, then 0.2, 0.4,
    // 0.6, 0.8 and 1 at -40, -20, -10, 0 and +10 dB, rising on beyond +10 dB. Not clamped.
    static float heightFraction(float db);

    // One ballistics step: instant rise, decay by 18 % of the distance per tick; the peak holds for 45
    // ticks after its last rise, then falls 0.6 dB per tick down to floorDb.
    void timerCallback() override;
    void paint(juce::Graphics& g) override;

private:
    struct Bar;

    void paintScale(juce::Graphics& g, float height, float scaleWidth) const;
    void paintWell(juce::Graphics& g, const Bar& bar) const;
    void paintLitBar(juce::Graphics& g, const Bar& bar) const;
    void paintPeak(juce::Graphics& g, const Bar& bar) const;
    void paintGlass(juce::Graphics& g) const;
};

} // namespace redodev
