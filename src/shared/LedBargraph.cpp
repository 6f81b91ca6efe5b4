/*
 * Runs a level meter from its own 33 ms timer and draws it in layers. Each tick limits the owner's
 * level to a finite range. It then lets the smoothed level rise at once and fall by a share of the
 * gap, and it holds and then drops the peak. Paint maps both levels to bar heights through the
 * knee table, the same table the scale labels are placed by. It gathers the geometry into a Bar
 * and draws background, scale, well, lit bar, peak marker and glass in that order, each over the
 * last.
 */
#include "shared/LedBargraph.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace redodev
{
namespace
{
// 33 ms gives about 30 ticks a second, so the 45-tick peak hold below lasts about 1.5 s.
constexpr int tickMs = 33;
// The share of the gap closed per tick when the level falls: from a shown -20 dB with silence at
// -100 dB, the gap is -80 and the next shown level is -20 - 14.4 = -34.4 dB.
constexpr float decayPerTick = 0.18f;
constexpr int peakHoldTicks = 45;
// Falling from 0 dB, a peak takes 100 ticks, about 3.3 s, to drop below peakShownAboveDb and
// vanish.
constexpr float peakFallDb = 0.6f;
constexpr float peakShownAboveDb = -60.0f;
// Beyond any level of float audio; keeps the ballistics arithmetic finite whatever the owner writes.
constexpr float levelLimitDb = 1000.0f;

// heightFraction walks these in order, so the dB values must rise strictly from floorDb.
struct Knee
{
    float db;
    float fraction;
};
constexpr Knee knees[] = {{LedBargraph::floorDb, 0.0f},
                          {-40.0f, 0.2f},
                          {-20.0f, 0.4f},
                          {-10.0f, 0.6f},
                          {0.0f, 0.8f},
                          {10.0f, 1.0f}};

// The scale labels, drawn as the magnitude only; the colour tells the marks above 0 dB from the
// rest.
struct Mark
{
    int db;
    juce::uint32 colour;
};
constexpr juce::uint32 hotMark = 0xffff4030;
constexpr juce::uint32 safeMark = 0xff60c050;
constexpr Mark marks[] = {{10, hotMark},   {6, hotMark},    {3, hotMark},    {0, safeMark},
                          {-3, safeMark},  {-6, safeMark},  {-10, safeMark}, {-16, safeMark},
                          {-20, safeMark}, {-26, safeMark}, {-36, safeMark}, {-48, safeMark}};

constexpr float scaleColumnWidth = 14.0f;
constexpr float labelHeight = 11.0f;
constexpr float labelFontHeight = 8.5f;
constexpr float cornerRadius = 2.5f;
constexpr float barInset = 3.0f;
// The count of segment steps over the full bar height h, not over the lit part.
constexpr int segmentCount = 80;
// Between the 0 dB and +10 dB knees the fraction rises 0.02 per dB, so the bar turns red once the
// shown level passes +2.5 dB.
constexpr float redAboveFraction = 0.85f;

constexpr juce::uint32 backgroundColour = 0xff0a0a0a;
constexpr juce::uint32 unlitTopColour = 0xff46180c;
constexpr juce::uint32 unlitBottomColour = 0xff100404;
constexpr juce::uint32 peakColour = 0xffffd040;

struct LitColours
{
    juce::Colour dark, mid, bright;
};
const LitColours amber{juce::Colour(0xff902808), juce::Colour(0xffc05010), juce::Colour(0xffe88030)};
const LitColours red{juce::Colour(0xff902810), juce::Colour(0xffc83820), juce::Colour(0xffff7028)};

juce::Font labelFont()
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(labelFontHeight, juce::Font::bold)
                          .withMetricsKind(juce::TypefaceMetricsKind::legacy));
#else
    return juce::Font(labelFontHeight, juce::Font::bold);
#endif
}

float clamped01(float v)
{
    return juce::jlimit(0.0f, 1.0f, v);
}

// A glow: the rounded rectangle filled from colour at alpha down its middle to transparent at its left and
// right edges, all along its height, as light spreading sideways from the lit bar.
void fillGlow(juce::Graphics& g, juce::Rectangle<float> area, float corner, juce::Colour colour, float alpha)
{
    juce::ColourGradient glow(colour.withAlpha(0.0f), area.getX(), area.getCentreY(), colour.withAlpha(0.0f),
                              area.getRight(), area.getCentreY(), false);
    glow.addColour(0.5, colour.withAlpha(alpha));
    g.setGradientFill(glow);
    g.fillRoundedRectangle(area, corner);
}
} // namespace

// The bar's geometry for the current size and levels.
struct LedBargraph::Bar
{
    float width, height, scaleWidth;
    float x, w, h, bottom;
    float litFraction, litHeight, top;
    float peakFraction;
};

LedBargraph::LedBargraph()
{
    startTimer(tickMs);
}

LedBargraph::~LedBargraph()
{
    stopTimer();
}

// Example: -30 dB moves i past -40 and stops at -20, giving 0.2 + 10/20 * 0.2 = 0.3. Above +10 dB
// the last segment is extended, so +20 dB gives 1.2.
float LedBargraph::heightFraction(float db)
{
    if (db <= knees[0].db)
        return 0.0f;
    std::size_t i = 1;
    while (i + 1 < std::size(knees) && db > knees[i].db)
        ++i;
    const auto& a = knees[i - 1];
    const auto& b = knees[i];
    return a.fraction + (db - a.db) / (b.db - a.db) * (b.fraction - a.fraction);
}

void LedBargraph::timerCallback()
{
    // A NaN or infinite level counts as floorDb. Finite levels are clamped, so displayed and peak
    // never become infinite.
    const float in = std::isfinite(level) ? juce::jlimit(-levelLimitDb, levelLimitDb, level) : floorDb;
    if (in > displayed)
        displayed = in;
    else
        displayed += (in - displayed) * decayPerTick;

    // Only a strictly higher level restarts the hold; a level that stays level with the peak lets
    // the hold run out.
    if (in > peak)
    {
        peak = in;
        holdTicks = peakHoldTicks;
    }
    else if (holdTicks > 0)
        --holdTicks;
    else
        peak = std::max(peak - peakFallDb, floorDb);
    // Repaints on every tick, even when nothing changed.
    repaint();
}

void LedBargraph::paint(juce::Graphics& g)
{
    Bar bar{};
    bar.width = static_cast<float>(getWidth());
    bar.height = static_cast<float>(getHeight());
    bar.scaleWidth = std::min(bar.width, scaleColumnWidth);
    bar.x = bar.scaleWidth + barInset;
    // The width is 0 when the scale column takes the whole meter; paint then skips the bar and the
    // peak.
    bar.w = std::max(bar.width - bar.scaleWidth - 2 * barInset, 0.0f);
    bar.h = std::max(bar.height - 2 * barInset, 0.0f);
    bar.bottom = barInset + bar.h;
    // Clamped so a level above +10 dB fills the well and goes no higher.
    bar.litFraction = clamped01(heightFraction(displayed));
    bar.litHeight = bar.h * bar.litFraction;
    bar.top = bar.bottom - bar.litHeight;
    bar.peakFraction = clamped01(heightFraction(peak));

    g.setColour(juce::Colour(backgroundColour));
    g.fillRoundedRectangle(0.0f, 0.0f, bar.width, bar.height, cornerRadius);
    paintScale(g, bar.height, bar.scaleWidth);
    paintWell(g, bar);
    // A meter too narrow for the bar (the scale column takes the whole width) shows no bar and no peak.
    if (bar.w > 0.0f)
    {
        // A lit part of 1 px or less is not drawn.
        if (bar.litHeight > 1.0f)
            paintLitBar(g, bar);
        if (peak > peakShownAboveDb)
            paintPeak(g, bar);
    }
    if (glass)
        paintGlass(g);
}

void LedBargraph::paintScale(juce::Graphics& g, float height, float scaleWidth) const
{
    g.setFont(labelFont());
    const float labelWidth = std::trunc(scaleWidth) - 1.0f;
    for (const auto& mark : marks)
    {
        // Centres each label on its mark's height and keeps it inside the meter. The +10 mark at
        // fraction 1 would sit at y = -5.5, so it is moved to 1.
        float y = height - heightFraction(static_cast<float>(mark.db)) * height - labelHeight / 2;
        if (y < 1.0f)
            y = 1.0f;
        else if (y > height - labelHeight)
            y = height - labelHeight;
        else
            y = std::trunc(y);
        g.setColour(juce::Colour(mark.colour));
        g.drawText(juce::String(std::abs(mark.db)), juce::Rectangle<float>(0.0f, y, labelWidth, labelHeight),
                   juce::Justification::centredRight, false);
    }
}

void LedBargraph::paintWell(juce::Graphics& g, const Bar& bar) const
{
    g.setColour(juce::Colour(backgroundColour));
    g.fillRoundedRectangle(bar.scaleWidth, 0.0f, bar.width - bar.scaleWidth, bar.height, cornerRadius);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.drawRoundedRectangle(bar.scaleWidth + 1.0f, 1.0f, std::max(bar.width - bar.scaleWidth - 2.0f, 0.0f),
                           std::max(bar.height - 2.0f, 0.0f), 2.0f, 1.0f);

    g.setGradientFill(juce::ColourGradient(juce::Colour(unlitTopColour), bar.x, barInset,
                                           juce::Colour(unlitBottomColour), bar.x, bar.bottom, false));
    g.fillRoundedRectangle(bar.x, barInset, bar.w, bar.h, 1.5f);
}

void LedBargraph::paintLitBar(juce::Graphics& g, const Bar& bar) const
{
    // The colour comes from the whole bar's height, so the entire lit part turns red at once.
    const auto& c = bar.litFraction > redAboveFraction ? red : amber;

    {
        // Beside the lit part only: above it the bloom shows where the level stands.
        const juce::Graphics::ScopedSaveState beside(g);
        // Clips from the rounded-up lit top down, so both glows spread only sideways from the lit
        // part.
        const int litTop = static_cast<int>(std::ceil(bar.top));
        g.reduceClipRegion(0, litTop, static_cast<int>(std::ceil(bar.width)),
                           std::max(static_cast<int>(std::ceil(bar.height)) - litTop, 0));
        fillGlow(g, {bar.x - 4.0f, bar.top - 6.0f, bar.w + 18.0f, bar.litHeight + 12.0f}, 8.0f, c.bright,
                 0.28f);
        fillGlow(g, {bar.x - 1.5f, bar.top - 3.0f, bar.w + 6.5f, bar.litHeight + 6.0f}, 5.0f, c.bright,
                 0.65f);
    }

    // The bloom is 18% of the lit height, capped at 14 px: a 50 px lit bar gets a 9 px fade above
    // its top.
    const float bloom = std::min(0.18f * bar.litHeight, 14.0f);
    g.setGradientFill(juce::ColourGradient(c.bright.withAlpha(0.0f), bar.x, bar.top - bloom,
                                           c.bright.withAlpha(0.55f), bar.x, bar.top + 2.0f, false));
    g.fillRect(bar.x - 1.0f, bar.top - bloom, bar.w + 4.0f, bloom + 4.0f);

    // A horizontal gradient, dark at both edges and bright at the centre, makes the bar look
    // rounded.
    juce::ColourGradient body(c.dark, bar.x, 0.0f, c.dark, bar.x + bar.w, 0.0f, false);
    body.addColour(0.3, c.mid);
    body.addColour(0.5, c.bright);
    body.addColour(0.7, c.mid);
    g.setGradientFill(body);
    g.fillRect(bar.x, bar.top, bar.w, bar.litHeight);

    const float highlightWidth = 0.08f * bar.w;
    g.setColour(c.bright.brighter(0.25f).withAlpha(0.55f));
    g.fillRect(bar.x + bar.w / 2 - highlightWidth / 2, bar.top, highlightWidth, bar.litHeight);

    g.setColour(juce::Colours::black.withAlpha(0.08f));
    // Segment lines are drawn from the bottom upward and stop once they pass 4 px above the lit
    // top. The bloom covers those 4 px.
    for (int i = 1; i < segmentCount; ++i)
    {
        const float y = bar.bottom - static_cast<float>(i) / segmentCount * bar.h;
        if (y < bar.top - 4.0f)
            break;
        g.fillRect(bar.x, y, bar.w, 0.4f);
    }
}

void LedBargraph::paintPeak(juce::Graphics& g, const Bar& bar) const
{
    // The marker is centred on the peak's height, a 3 px core over a wider, fainter 5 px halo.
    const float y = bar.bottom - bar.peakFraction * bar.h;
    const juce::Colour colour(peakColour);
    g.setColour(colour.withAlpha(0.95f));
    g.fillRect(bar.x, y - 1.5f, bar.w, 3.0f);
    g.setColour(colour.withAlpha(0.45f));
    g.fillRect(bar.x - 2.0f, y - 2.5f, bar.w + 4.0f, 5.0f);
}

void LedBargraph::paintGlass(juce::Graphics& g) const
{
    const juce::Rectangle<float> pane(1.0f, 1.0f, std::max(static_cast<float>(getWidth()) - 2.0f, 0.0f),
                                      std::max(static_cast<float>(getHeight()) - 2.0f, 0.0f));
    // The clip is restored when saved goes out of scope, so the glass layers stay inside the
    // rounded pane without affecting later painting.
    const juce::Graphics::ScopedSaveState saved(g);
    juce::Path outline;
    outline.addRoundedRectangle(pane, cornerRadius);
    g.reduceClipRegion(outline);

    juce::ColourGradient sheen(juce::Colours::white.withAlpha(0.15f), 0.0f, pane.getY(),
                               juce::Colours::white.withAlpha(0.035f), 0.0f, pane.getBottom(), false);
    sheen.addColour(0.3, juce::Colours::white.withAlpha(0.055f));
    g.setGradientFill(sheen);
    g.fillRect(pane);

    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.09f), pane.getX(), 0.0f,
                                           juce::Colours::white.withAlpha(0.0f),
                                           pane.getX() + 0.4f * pane.getWidth(), 0.0f, false));
    g.fillRect(pane);

    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.2f), pane.getTopLeft(),
                                           juce::Colours::black.withAlpha(0.3f), pane.getBottomRight(),
                                           false));
    g.drawRoundedRectangle(pane, cornerRadius, 1.2f);
}

} // namespace redodev
