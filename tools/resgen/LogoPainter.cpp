#include "LogoPainter.h"

namespace resgen
{
namespace
{
constexpr int imageSize = 500;
constexpr float centre = imageSize * 0.5f;

constexpr float ringRadius = 229.0f; // to the middle of the ring's stroke
constexpr float ringWidth = 22.0f;

constexpr float letterHeight = 130.0f;
constexpr float stroke = 30.0f;
constexpr float diagonalWidth = 1.2f * stroke; // measured across, so the slanted strokes look as heavy
constexpr float letterGap = 16.0f;
constexpr float oWidth = 96.0f;
constexpr float mWidth = 112.0f;
constexpr float vWidth = 96.0f;
constexpr float mNotch = 0.7f; // of the letter height, where the middle of the M meets

// A dial scale over the word: ticks on an arc, the middle one longer, as on a console knob.
constexpr int tickCount = 5;
constexpr float tickSpan = 1.5f; // radians, first to last tick
constexpr float tickOuter = 190.0f;
constexpr float tickLength = 34.0f;
constexpr float middleTickLength = 52.0f;
constexpr float tickWidth = 19.0f;

const juce::Colour inkTop{0xfff4f2ec};
const juce::Colour inkBottom{0xffd6d4ce};

constexpr float wordMiddle = centre + 12.0f; // a little low, balancing the scale above
constexpr float top = wordMiddle - 0.5f * letterHeight;
constexpr float bottom = wordMiddle + 0.5f * letterHeight;

// A fader slot under the word.
constexpr float slotY = bottom + 48.0f;
constexpr float slotLength = 120.0f;
constexpr float slotWidth = 16.0f;

// A slanted stroke from the top edge at `x` (its left corner) down to `height` below the top, centred on
// `bottomMid`.
void addDiagonal(juce::Path& path, float x, float bottomMid, float height)
{
    path.startNewSubPath(x, top);
    path.lineTo(x + diagonalWidth, top);
    path.lineTo(bottomMid + 0.5f * diagonalWidth, top + height);
    path.lineTo(bottomMid - 0.5f * diagonalWidth, top + height);
    path.closeSubPath();
}

juce::Path dialScale()
{
    juce::Path ticks;
    const juce::Point<float> middle{centre, centre};
    for (int k = 0; k < tickCount; ++k)
    {
        const float angle = tickSpan * (static_cast<float>(k) / (tickCount - 1) - 0.5f);
        const float length = k == tickCount / 2 ? middleTickLength : tickLength;
        ticks.startNewSubPath(middle.getPointOnCircumference(tickOuter - length, angle));
        ticks.lineTo(middle.getPointOnCircumference(tickOuter, angle));
    }
    juce::Path stroked;
    juce::PathStrokeType(tickWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(stroked, ticks);
    return stroked;
}

juce::Path letterO(float x)
{
    juce::Path o;
    o.addEllipse(x, top, oWidth, letterHeight);
    o.addEllipse(x + stroke, top + stroke, oWidth - 2.0f * stroke, letterHeight - 2.0f * stroke);
    o.setUsingNonZeroWinding(false);
    return o;
}

juce::Path letterM(float x)
{
    juce::Path m;
    m.addRectangle(x, top, stroke, letterHeight);
    m.addRectangle(x + mWidth - stroke, top, stroke, letterHeight);
    const float mid = x + 0.5f * mWidth;
    addDiagonal(m, x, mid, mNotch * letterHeight);
    addDiagonal(m, x + mWidth - diagonalWidth, mid, mNotch * letterHeight);
    return m;
}

juce::Path letterV(float x)
{
    juce::Path v;
    const float mid = x + 0.5f * vWidth;
    addDiagonal(v, x, mid, letterHeight);
    addDiagonal(v, x + vWidth - diagonalWidth, mid, letterHeight);
    return v;
}

juce::Path letterI(float x)
{
    juce::Path i;
    i.addRectangle(x, top, stroke, letterHeight);
    return i;
}
} // namespace

juce::Image paintLogo()
{
    juce::Image image(juce::Image::ARGB, imageSize, imageSize, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(inkTop, 0.0f, 0.0f, inkBottom, 0.0f, imageSize, false));

    g.drawEllipse(juce::Rectangle<float>(2.0f * ringRadius, 2.0f * ringRadius).withCentre({centre, centre}),
                  ringWidth);
    g.fillPath(dialScale());
    g.fillRoundedRectangle(juce::Rectangle<float>(slotLength, slotWidth).withCentre({centre, slotY}),
                           0.5f * slotWidth);

    const float wordWidth = oWidth + mWidth + vWidth + stroke + 3.0f * letterGap;
    float x = centre - 0.5f * wordWidth;
    g.fillPath(letterO(x));
    x += oWidth + letterGap;
    g.fillPath(letterM(x));
    x += mWidth + letterGap;
    g.fillPath(letterV(x));
    x += vWidth + letterGap;
    g.fillPath(letterI(x));
    return image;
}

} // namespace resgen
