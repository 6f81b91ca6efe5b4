// The embedded knob bitmaps and logo: each decodes to its size with an alpha channel and transparent
// corners, and every knob has an opaque cap of the colour its name says.
#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace
{
struct Resource
{
    const char* name;
    const char* data;
    int size;
    int side;
};

constexpr int knobSide = 512;
constexpr int logoSide = 500;
constexpr int cornerSquare = 8; // pixels checked in each corner

const Resource knobs[] = {
    {"red", BinaryData::knob_red_png, BinaryData::knob_red_pngSize, knobSide},
    {"green", BinaryData::knob_green_png, BinaryData::knob_green_pngSize, knobSide},
    {"blue", BinaryData::knob_blue_png, BinaryData::knob_blue_pngSize, knobSide},
    {"brown", BinaryData::knob_brown_png, BinaryData::knob_brown_pngSize, knobSide},
    {"black", BinaryData::knob_black_png, BinaryData::knob_black_pngSize, knobSide},
};
const Resource logo{"logo", BinaryData::omvi_logo_png, BinaryData::omvi_logo_pngSize, logoSide};

juce::Image decode(const Resource& resource)
{
    return juce::ImageFileFormat::loadFrom(resource.data, static_cast<size_t>(resource.size));
}

void expectShapeAndTransparentCorners(const Resource& resource)
{
    SCOPED_TRACE(resource.name);
    const auto image = decode(resource);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), resource.side);
    EXPECT_EQ(image.getHeight(), resource.side);
    EXPECT_TRUE(image.hasAlphaChannel());
    const int far = resource.side - cornerSquare;
    for (int y = 0; y < cornerSquare; ++y)
        for (int x = 0; x < cornerSquare; ++x)
            for (const auto& [cx, cy] : {std::pair{x, y}, {far + x, y}, {x, far + y}, {far + x, far + y}})
                ASSERT_EQ(image.getPixelAt(cx, cy).getAlpha(), 0) << "at " << cx << ", " << cy;
}

// Mean colour of the cap below its centre: the knob fills the middle half of the square, so a disc of a
// tenth of the side around the centre is cap, and the lower half of it keeps clear of the pointer at twelve.
juce::Colour meanCapColour(const juce::Image& image)
{
    const int c = image.getWidth() / 2;
    const int radius = image.getWidth() / 10;
    const int pointerClearance = image.getWidth() / 50;
    double r = 0.0, g = 0.0, b = 0.0;
    int n = 0;
    for (int dy = pointerClearance; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (dx * dx + dy * dy <= radius * radius)
            {
                const auto pixel = image.getPixelAt(c + dx, c + dy);
                r += pixel.getFloatRed();
                g += pixel.getFloatGreen();
                b += pixel.getFloatBlue();
                ++n;
            }
    return juce::Colour::fromFloatRGBA(static_cast<float>(r / n), static_cast<float>(g / n),
                                       static_cast<float>(b / n), 1.0f);
}

// How far one channel stands above the mean of the other two.
float redness(juce::Colour c)
{
    return c.getFloatRed() - 0.5f * (c.getFloatGreen() + c.getFloatBlue());
}

float greenness(juce::Colour c)
{
    return c.getFloatGreen() - 0.5f * (c.getFloatRed() + c.getFloatBlue());
}

float blueness(juce::Colour c)
{
    return c.getFloatBlue() - 0.5f * (c.getFloatRed() + c.getFloatGreen());
}
} // namespace

TEST(Resources, EveryImageDecodesToItsSizeWithTransparentCorners)
{
    for (const auto& knob : knobs)
        expectShapeAndTransparentCorners(knob);
    expectShapeAndTransparentCorners(logo);
}

TEST(Resources, KnobsAreOpaqueAtTheirCentre)
{
    for (const auto& knob : knobs)
        EXPECT_EQ(decode(knob).getPixelAt(knobSide / 2, knobSide / 2).getAlpha(), 255) << knob.name;
}

TEST(Resources, KnobCapsHaveTheColoursTheirNamesSay)
{
    std::map<std::string, juce::Colour> caps;
    for (const auto& knob : knobs)
        caps[knob.name] = meanCapColour(decode(knob));
    const auto& red = caps["red"];
    const auto& green = caps["green"];
    const auto& blue = caps["blue"];
    const auto& brown = caps["brown"];
    const auto& black = caps["black"];

    // Hues as on a colour wheel: red at 0, brown a dark orange (about 30 degrees), green at a third,
    // blue at two thirds; the coloured caps clearly saturated, the black one dark and nearly grey.
    EXPECT_TRUE(red.getHue() < 0.05f || red.getHue() > 0.95f) << red.toString();
    EXPECT_GT(red.getSaturation(), 0.5f);
    EXPECT_GT(brown.getHue(), 0.02f);
    EXPECT_LT(brown.getHue(), 0.14f);
    EXPECT_GT(brown.getSaturation(), 0.4f);
    EXPECT_LT(brown.getBrightness(), red.getBrightness());
    EXPECT_GT(green.getHue(), 0.25f);
    EXPECT_LT(green.getHue(), 0.45f);
    EXPECT_GT(green.getSaturation(), 0.5f);
    EXPECT_GT(blue.getHue(), 0.55f);
    EXPECT_LT(blue.getHue(), 0.72f);
    EXPECT_GT(blue.getSaturation(), 0.5f);
    EXPECT_LT(black.getBrightness(), 0.3f);
    EXPECT_LT(black.getSaturation(), 0.2f);

    // Each colour leads in its own image more than in any other, and black is the darkest.
    for (const auto& [name, cap] : caps)
    {
        if (name != "red")
        {
            EXPECT_LT(redness(cap), redness(red)) << name;
        }
        if (name != "green")
        {
            EXPECT_LT(greenness(cap), greenness(green)) << name;
        }
        if (name != "blue")
        {
            EXPECT_LT(blueness(cap), blueness(blue)) << name;
        }
        if (name != "black")
        {
            EXPECT_GT(cap.getBrightness(), black.getBrightness()) << name;
        }
    }
}
