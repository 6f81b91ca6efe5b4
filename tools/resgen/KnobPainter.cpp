/*
 * Paints the knob as four layers on one transparent ARGB square, in this order: a radial shadow,
 * the fluted skirt, the cap with its shadow ring, then the pointer, each painting over the layers
 * before it. Every shape is centred on one middle point. The radial gradients take their stops in
 * pixels, which radialGradient turns into fractions of the last stop's radius. The skirt's outline
 * and its shading wedges both divide the circle by the flute pitch, so the shading lines up with
 * the hollows.
 */
#include "KnobPainter.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace resgen
{
namespace
{
constexpr int imageSize = 512;
constexpr float centre = imageSize * 0.5f;

// Radii nest outward in pixels: cap 104, shoulder 130, skirt 150, shadow 196, all inside the 256
// to the image edge.
constexpr float shadowRadius = 196.0f;
constexpr float skirtRadius = 150.0f;
constexpr float shoulderRadius = 130.0f;
constexpr float capRadius = 104.0f;
constexpr float capShadowReach = 14.0f; // the cap's soft shadow on the skirt

// 60 flutes of 6 degrees each, and the outline takes 40 points per flute.
constexpr int fluteCount = 60;
constexpr float fluteDepth = 2.5f;
constexpr int outlineSteps = 2400;

constexpr float pointerWidth = 14.0f;
constexpr float pointerInner = 0.12f; // of the cap radius
constexpr float pointerOuterGap = 9.0f;

const juce::Colour skirtColour{0xffcfcdc7};
const juce::Colour pointerColour{0xfff6f4ec};
const juce::Point<float> middle{centre, centre};

// A gradient whose colour depends on the distance from the knob's centre only, with stops in pixels.
juce::ColourGradient radialGradient(std::initializer_list<std::pair<float, juce::Colour>> stops)
{
    // The last stop's radius is the gradient's full extent, so stops must go in increasing radius.
    // Each stop sits at its radius over that extent, clamped to 0..1: paintCap's stops at 102 and
    // 118 land at about 0.86 and 1.
    const float outer = (stops.end() - 1)->first;
    juce::ColourGradient gradient(stops.begin()->second, middle, (stops.end() - 1)->second,
                                  middle.translated(outer, 0.0f), true);
    for (const auto& [radius, colour] : stops)
        gradient.addColour(juce::jlimit(0.0, 1.0, static_cast<double>(radius / outer)), colour);
    return gradient;
}

float pitch()
{
    return juce::MathConstants<float>::twoPi / fluteCount;
}

// Depth of the hollow at an angle: a rounded land at each whole pitch, the deepest cut half-way between.
float fluteCut(float angle)
{
    // sin² is zero at each whole pitch and 1 half-way between, so the depth runs from 0 to 2.5 px
    // once per flute: at 3 degrees, half of a 6-degree pitch, the cut is the full 2.5.
    const float s = std::sin(juce::MathConstants<float>::pi * angle / pitch());
    return fluteDepth * s * s;
}

juce::Point<float> polar(float radius, float angle)
{
    return middle.getPointOnCircumference(radius, angle);
}

juce::Path skirtOutline()
{
    juce::Path outline;
    for (int i = 0; i < outlineSteps; ++i)
    {
        const float angle = juce::MathConstants<float>::twoPi * static_cast<float>(i) / outlineSteps;
        // This makes the rim swing between 150 px at each land and 147.5 px in each hollow.
        const auto p = polar(skirtRadius - fluteCut(angle), angle);
        if (i == 0)
            outline.startNewSubPath(p);
        else
            outline.lineTo(p);
    }
    outline.closeSubPath();
    return outline;
}

// Wedges from the shoulder out past the rim, one per flute, each `share` of a pitch wide around
// `offset` (in pitches) from the middle of the hollow.
juce::Path wedges(float share, float offset)
{
    juce::Path path;
    const float half = 0.5f * share * pitch();
    for (int i = 0; i < fluteCount; ++i)
    {
        // Hollow i is deepest at (i + 0.5) pitches, so offset 0 centres a wedge on a hollow and
        // offset 0.5 centres it on the next land.
        const float mid = (static_cast<float>(i) + 0.5f + offset) * pitch();
        path.startNewSubPath(polar(shoulderRadius - 2.0f, mid - half));
        path.lineTo(polar(skirtRadius + 2.0f, mid - half));
        path.lineTo(polar(skirtRadius + 2.0f, mid + half));
        path.lineTo(polar(shoulderRadius - 2.0f, mid + half));
        path.closeSubPath();
    }
    return path;
}

// A soft shadow all round, about Gaussian, reaching nothing beyond its radius.
void paintShadow(juce::Graphics& g)
{
    constexpr int steps = 8;
    constexpr float darkest = 0.55f;
    constexpr float start = skirtRadius - 10.0f;
    juce::ColourGradient shadow(juce::Colours::black.withAlpha(darkest), middle,
                                juce::Colours::transparentBlack, middle.translated(shadowRadius, 0.0f), true);
    for (int k = 0; k < steps; ++k)
    {
        // Eight stops run from 140 px outward with alpha 0.55·exp(−4t²)·(1−t): t = 0 gives 0.55 at
        // 140 px, and t = 0.5 gives about 0.10 at 168 px. Inside 140 px the shadow stays at 0.55
        // and is hidden by the skirt.
        const float t = static_cast<float>(k) / steps;
        const float radius = start + t * (shadowRadius - start);
        const float alpha = darkest * std::exp(-4.0f * t * t) * (1.0f - t);
        shadow.addColour(radius / shadowRadius, juce::Colours::black.withAlpha(alpha));
    }
    g.setGradientFill(shadow);
    g.fillEllipse(juce::Rectangle<float>(2.0f * shadowRadius, 2.0f * shadowRadius).withCentre(middle));
}

void paintSkirt(juce::Graphics& g)
{
    const auto outline = skirtOutline();
    g.setGradientFill(radialGradient({{capRadius, skirtColour.darker(0.55f)},
                                      {capRadius + 8.0f, skirtColour.darker(0.1f)},
                                      {shoulderRadius - 8.0f, skirtColour},
                                      {shoulderRadius - 2.0f, skirtColour.brighter(0.18f)},
                                      {shoulderRadius + 4.0f, skirtColour.darker(0.05f)},
                                      {skirtRadius - 3.0f, skirtColour.darker(0.4f)},
                                      {skirtRadius, skirtColour.darker(0.8f)}}));
    g.fillPath(outline);

    // Restores the state when the function returns, so the clip to the fluted outline does not cut
    // the cap and pointer painted next.
    juce::Graphics::ScopedSaveState clip(g);
    g.reduceClipRegion(outline);
    // Hollows and lands start just inside the shoulder, where the top of the skirt turns down.
    const auto fade = [](juce::Colour colour)
    {
        return radialGradient({{shoulderRadius - 2.0f, colour.withAlpha(0.0f)},
                               {shoulderRadius + 8.0f, colour},
                               {skirtRadius, colour}});
    };
    // Each pass lays 9% black on a narrower wedge around a hollow's middle, so the shading deepens
    // toward it: past the shoulder fade, within 0.09 pitch of the middle all four passes overlap,
    // giving about 1 − 0.91⁴ ≈ 31% black.
    for (const float share : {0.75f, 0.55f, 0.35f, 0.18f})
    {
        g.setGradientFill(fade(juce::Colours::black.withAlpha(0.09f)));
        g.fillPath(wedges(share, 0.0f));
    }
    for (const float share : {0.3f, 0.18f, 0.08f})
    {
        g.setGradientFill(fade(juce::Colours::white.withAlpha(0.2f)));
        g.fillPath(wedges(share, 0.5f));
    }
}

void paintCap(juce::Graphics& g, juce::Colour cap)
{
    const float shadowOuter = capRadius + capShadowReach;
    g.setGradientFill(radialGradient({{capRadius - 2.0f, juce::Colours::black.withAlpha(0.6f)},
                                      {shadowOuter, juce::Colours::transparentBlack}}));
    g.fillEllipse(juce::Rectangle<float>(2.0f * shadowOuter, 2.0f * shadowOuter).withCentre(middle));

    g.setGradientFill(radialGradient({{0.0f, cap.brighter(0.24f)},
                                      {0.35f * capRadius, cap.brighter(0.18f)},
                                      {0.75f * capRadius, cap},
                                      {capRadius - 12.0f, cap.darker(0.2f)},
                                      {capRadius - 6.0f, cap.brighter(0.45f)},
                                      {capRadius - 2.0f, cap.darker(0.2f)},
                                      {capRadius, cap.darker(0.7f)}}));
    g.fillEllipse(juce::Rectangle<float>(2.0f * capRadius, 2.0f * capRadius).withCentre(middle));
}

void paintPointer(juce::Graphics& g)
{
    juce::Path line;
    line.startNewSubPath(centre, centre - pointerInner * capRadius);
    // The line ends 95 px from the centre. Rounded ends add half the stroke width, so the 14 px
    // pointer reaches 102 px and its 18 px shadow stroke reaches 104 px, the cap's rim.
    line.lineTo(centre, centre - capRadius + pointerOuterGap);
    // Drawn first and 4 px wider, so a 2 px dark edge shows on either side of the pointer.
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.strokePath(line, juce::PathStrokeType(pointerWidth + 4.0f, juce::PathStrokeType::curved,
                                            juce::PathStrokeType::rounded));
    g.setColour(pointerColour);
    g.strokePath(line, juce::PathStrokeType(pointerWidth, juce::PathStrokeType::curved,
                                            juce::PathStrokeType::rounded));
}
} // namespace

juce::Image paintKnob(juce::Colour cap)
{
    juce::Image image(juce::Image::ARGB, imageSize, imageSize, true);
    juce::Graphics g(image);
    paintShadow(g);
    paintSkirt(g);
    paintCap(g, cap);
    paintPointer(g);
    return image;
}

} // namespace resgen
