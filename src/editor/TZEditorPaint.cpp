// The panel's face: the brushed strips with their grain, the screws, the logo and the design-mode banner.
#include "editor/EditorParts.h"

#include "BinaryData.h"
#include "controls/DesignMode.h"
#include "controls/Fonts.h"

#include <algorithm>
#include <cmath>

namespace
{
// Draws a 7-unit screw head centred on (sx, sy) over a 9-unit shadow shifted half a unit down and
// right. The head shades from light at the top to dark at the bottom and has a diagonal slot.
void fillScrew(juce::Graphics& g, float sx, float sy)
{
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    g.fillEllipse(sx - 4.0f, sy - 4.0f, 9.0f, 9.0f);
    const juce::Rectangle<float> head(sx - 3.5f, sy - 3.5f, 7.0f, 7.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff9aa6b0), sx, sy - 3.0f, juce::Colour(0xff4d555d),
                                           sx, sy + 3.0f, false));
    g.fillEllipse(head);
    g.setColour(juce::Colours::white.withAlpha(0.25f));
    g.drawEllipse(head, 0.7f);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.drawLine(sx - 2.0f, sy - 1.5f, sx + 2.0f, sy + 1.5f, 1.0f);
}

// The maker's logo, lightened towards the panel's white and decoded once per process; invalid if it failed.
const juce::Image& panelLogo()
{
    // The static local is built on first use only. A failed decode yields an invalid image, which
    // paintLogo skips.
    static const juce::Image logo = []
    {
        const auto decoded = juce::ImageFileFormat::loadFrom(
            BinaryData::omvi_logo_png, static_cast<size_t>(BinaryData::omvi_logo_pngSize));
        if (!decoded.isValid())
            return juce::Image();
        juce::Image light(juce::Image::ARGB, decoded.getWidth(), decoded.getHeight(), true);
        const juce::Colour paper(0xfff6f8fb);
        for (int y = 0; y < decoded.getHeight(); ++y)
            for (int x = 0; x < decoded.getWidth(); ++x)
            {
                const auto c = decoded.getPixelAt(x, y);
                // Pixels under 2% alpha stay transparent. The others move 140/255 of the way
                // towards paper but keep their own alpha.
                if (c.getFloatAlpha() >= 0.02f)
                    light.setPixelAt(x, y,
                                     c.interpolatedWith(paper, 140.0f / 255.0f).withAlpha(c.getAlpha()));
            }
        return light;
    }();
    return logo;
}
} // namespace

using namespace omvitz::panel;
using C = omvitz::Control;

// A fine, fixed grain: a coarse random field, interpolated, plus a little per-pixel noise, as faint white or
// black. The seed is fixed, so every instance shows the same grain.
void TZEditor::ensureGrain()
{
    // The texture is rebuilt only when it is missing or the canvas size changed; otherwise every
    // paint reuses it.
    if (grainTexture.isValid() && grainTexture.getWidth() == canvasWidth &&
        grainTexture.getHeight() == canvasHeight)
        return;
    constexpr int rows = 21;
    constexpr int columns = 17;
    juce::Random random(20260626);
    // The grid values lie in [-0.5, 0.5).
    float grid[rows][columns];
    for (auto& row : grid)
        for (auto& cell : row)
            cell = random.nextFloat() - 0.5f;

    grainTexture = juce::Image(juce::Image::ARGB, canvasWidth, canvasHeight, true, juce::SoftwareImageType());
    juce::Image::BitmapData pixels(grainTexture, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < canvasHeight; ++y)
    {
        // Each coordinate maps onto rows-1 or columns-1 intervals for bilinear blending, and the
        // mins keep r1 and c1 inside the grid at the far edges. For example, y at half the canvas
        // height gives fy 10, r0 10 and wy 0.
        const float fy = static_cast<float>(y) / canvasHeight * (rows - 1);
        const int r0 = std::min(static_cast<int>(fy), rows - 1);
        const int r1 = std::min(r0 + 1, rows - 1);
        const float wy = fy - static_cast<float>(r0);
        for (int x = 0; x < canvasWidth; ++x)
        {
            const float fx = static_cast<float>(x) / canvasWidth * (columns - 1);
            const int c0 = std::min(static_cast<int>(fx), columns - 1);
            const int c1 = std::min(c0 + 1, columns - 1);
            const float wx = fx - static_cast<float>(c0);
            const float base = (grid[r0][c0] * (1.0f - wx) + grid[r0][c1] * wx) * (1.0f - wy) +
                               (grid[r1][c0] * (1.0f - wx) + grid[r1][c1] * wx) * wy;
            // Positive v gives white and negative v gives black, with alpha from |v|×255 capped at
            // 26. For example, v = 0.03 gives white at alpha 8.
            const float v = base * 0.075f + (random.nextFloat() - 0.5f) * 0.028f;
            const float opacity = std::abs(v);
            const auto alpha =
                static_cast<juce::uint8>(opacity < 0.1f ? juce::roundToInt(opacity * 255.0f) : 26);
            const juce::uint8 shade = v > 0.0f ? 255 : 0;
            pixels.setPixelColour(x, y, juce::Colour(shade, shade, shade, alpha));
        }
    }
}

void TZEditor::paint(juce::Graphics& g)
{
    // All drawing uses canvas coordinates scaled by width/canvasWidth, so one layout serves every
    // window size. ensureGrain must come before the strips, because paintStrip draws grainTexture.
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(getWidth()) / canvasWidth));
    ensureGrain();
    g.fillAll(juce::Colour(0xff2c363e));
    // A faint white sheen fades out over the top 275 units.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.05f), 0.0f, 0.0f,
                                           juce::Colours::white.withAlpha(0.0f), 0.0f, 275.0f, false));
    g.fillRect(0, 0, canvasWidth, 275);

    // Three 150-unit strips with 6-unit gaps between them.
    for (const float x0 : {4.0f, 160.0f, 316.0f})
        paintStrip(g, x0, 150.0f);

    // A radial darkening centred at (235, 275), with radius 235, reaches 18% black at the edges
    // and stays there beyond them.
    g.setGradientFill(juce::ColourGradient(juce::Colours::transparentBlack, 235.0f, 275.0f,
                                           juce::Colours::black.withAlpha(0.18f), 0.0f, 275.0f, true));
    g.fillRect(0, 0, canvasWidth, canvasHeight);

    g.setFont(omvitz::panelFont(pullLegendHeight, true));
    g.setColour(juce::Colour(smallPrint));
    g.drawText("pull -30", juce::Rectangle<int>(2, 281, 39, 10), juce::Justification::centred, false);
    g.drawText("pull -20", juce::Rectangle<int>(117, 293, 35, 10), juce::Justification::centred, false);

    // The logo is drawn after the strips and vignette so it sits on top of them.
    paintLogo(g);
}

// Drawn in this order: a drop shadow, a vertical base gradient, grain and top/bottom shading
// clipped to the rounded outline, a bevel edge, a dark outline, and four screws 11 units in from
// the corners.
void TZEditor::paintStrip(juce::Graphics& g, float x0, float w) const
{
    constexpr float top = 4.0f;
    constexpr float bottom = 542.0f;
    constexpr float corner = 5.0f;
    const float cx = x0 + w / 2.0f;
    const juce::Rectangle<float> strip(x0, top, w, bottom - top);
    juce::Path outline;
    outline.addRoundedRectangle(strip, corner);

    juce::DropShadow(juce::Colours::black.withAlpha(0.55f), 15, {1, 6}).drawForPath(g, outline);
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xff758893), cx, top, juce::Colour(0xff5c6e78), cx, bottom, false));
    g.fillPath(outline);
    {
        // The saved state restores the clip at the block's end, so the edge, outline and screws
        // are not clipped to the strip.
        juce::Graphics::ScopedSaveState clip(g);
        g.reduceClipRegion(outline);
        // The texture is canvas-sized and drawn at the origin, so each strip shows its own region
        // of the same grain.
        g.drawImageAt(grainTexture, 0, 0);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.11f), cx, top,
                                               juce::Colours::white.withAlpha(0.0f), cx, top + 18.0f, false));
        g.fillRect(x0, top, w, 18.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.0f), cx, bottom - 18.0f,
                                               juce::Colours::black.withAlpha(0.16f), cx, bottom, false));
        g.fillRect(x0, bottom - 18.0f, w, 18.0f);
    }
    juce::ColourGradient edge(juce::Colours::white.withAlpha(0.3f), cx, top,
                              juce::Colours::black.withAlpha(0.42f), cx, bottom, false);
    // The edge runs from white at the top to clear at the middle to dark at the bottom, so the top
    // bevel looks lit and the bottom shaded.
    edge.addColour(0.5, juce::Colours::transparentBlack);
    g.setGradientFill(edge);
    // The 0.8 inset keeps the 1.4-wide line inside the strip; the max keeps the width from going
    // negative.
    g.drawRoundedRectangle(x0 + 0.8f, top + 0.8f, std::max(w - 1.6f, 0.0f), bottom - top - 1.6f, corner,
                           1.4f);
    g.setColour(juce::Colours::black.withAlpha(0.62f));
    g.drawRoundedRectangle(strip, corner, 1.0f);

    for (const float sx : {x0 + 11.0f, x0 + w - 11.0f})
        for (const float sy : {top + 11.0f, bottom - 11.0f})
            fillScrew(g, sx, sy);
}

// The logo is stretched to fill logoArea exactly, scaled first and then moved, with no aspect
// ratio kept.
void TZEditor::paintLogo(juce::Graphics& g) const
{
    const auto& logo = panelLogo();
    if (!logo.isValid())
        return;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const auto area = logoArea.toFloat();
    g.drawImageTransformed(
        logo, juce::AffineTransform::scale(area.getWidth() / static_cast<float>(logo.getWidth()),
                                           area.getHeight() / static_cast<float>(logo.getHeight()))
                  .translated(area.getX(), area.getY()));
}

// Draws a 2-unit accent frame around the whole canvas, then the text on a dark band widened 3
// units each side of designBanner.
void TZEditor::paintDesignBanner(juce::Graphics& g) const
{
    const juce::Colour accent(0xffd8a45c);
    const auto line = designBanner;
    g.setColour(accent);
    g.drawRect(0, 0, canvasWidth, canvasHeight, 2);
    // On a dark band of its own, below the controls, so it reads on the grain of the plates.
    g.setColour(juce::Colours::black.withAlpha(0.72f));
    g.fillRoundedRectangle(line.expanded(3, 0).toFloat(), 3.0f);
    g.setColour(accent);
    g.setFont(omvitz::panelFont(10.0f));
    g.drawText(juce::String::fromUTF8(
                   "DESIGN MODE \xe2\x80\x94 drag to move \xc2\xb7 corner to resize \xc2\xb7 labels "
                   "follow the knob"),
               line, juce::Justification::centredLeft, true);
}

// Uses the same canvas transform as paint, but draws above the child components.
void TZEditor::paintOverChildren(juce::Graphics& g)
{
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(getWidth()) / canvasWidth));
    if (omvitz::inDesignMode())
        paintDesignBanner(g);
    // Recording what is drawn here lets timerCallback repaint when forceMono changes.
    monoShown = isOn(C::forceMono);
    if (!monoShown)
        return;
    // A corner of half the height gives the badge round ends.
    const float corner = monoBadge.getHeight() / 2.0f;
    g.setColour(juce::Colour(orange));
    g.fillRoundedRectangle(monoBadge, corner);
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.drawRoundedRectangle(monoBadge, corner, 0.8f);
    g.setColour(juce::Colours::black.withAlpha(0.88f));
    g.setFont(omvitz::panelFont(10.0f, true));
    g.drawText("MONO", monoBadge, juce::Justification::centred, false);
}
