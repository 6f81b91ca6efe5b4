#pragma once

#include <juce_graphics/juce_graphics.h>

namespace omvitz
{

// The default sans-serif typeface at a height, the same text size on JUCE 7 and JUCE 8 (where fonts are
// built from options, with the legacy metrics that JUCE 7 used).
inline juce::Font panelFont(float height, bool bold = false)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(height, style).withMetricsKind(juce::TypefaceMetricsKind::legacy));
#else
    return juce::Font(height, style);
#endif
}

} // namespace omvitz

namespace omvitz
{

// The width a single line of text takes in a font, the same way on JUCE 7 and JUCE 8.
inline float textWidth(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

} // namespace omvitz
