// The panel's controls: typed entry, Alt toggle, reverse drag, right clicks, the knob group's scale, the
// fader's cap and scale, and what the look-and-feels draw.
#include "ControlTesting.h"
#include "TempHome.h"
#include "controls/KnobGroup.h"
#include "controls/KordLookAndFeel.h"
#include "controls/TypedValue.h"
#include "controls/TzButton.h"
#include "controls/TzFader.h"
#include "controls/TzLookAndFeel.h"
#include "controls/TzSwitchLnf.h"
#include "processor/TZStripProcessor.h"
#include "shared/DesignSettings.h"
#include "shared/LedBargraph.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

using namespace controltesting;

namespace
{
constexpr float startAngle = -2.35619449f; // 7:30
constexpr float endAngle = 2.35619449f;    // 4:30
using Mods = juce::ModifierKeys;

struct Controls : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TZStripProcessor processor;
    omvitz::TzLookAndFeel look;
    juce::Component panel;

    Controls() { panel.setSize(470, 550); }

    float plain(const char* id)
    {
        auto* p = processor.state.getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }

    std::unique_ptr<omvitz::KnobGroup> knob(const char* id,
                                            std::vector<std::pair<float, juce::String>> marks = {})
    {
        auto group = std::make_unique<omvitz::KnobGroup>(processor.state, look, id, "Caption",
                                                         juce::Colour(0xff3060c0), std::move(marks),
                                                         startAngle, endAngle);
        group->setBounds(100, 100, omvitz::KnobGroup::width, omvitz::KnobGroup::height);
        panel.addAndMakeVisible(*group);
        return group;
    }
};
} // namespace

TEST(TypedValue, ReadsDecimalsCommasAndThousands)
{
    const std::string thousandDigits(1000, '9');
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"1,5", 1.5},
        {"  -12.5 dB", -12.5},
        {"2k5", 2500.0},
        {"2.5k", 2500.0},
        {"12k", 12000.0},
        {"-1k5", -1500.0},
        {"-0k5", -500.0},
        {"3K", 3000.0},
        {"k5", 500.0},
        {"0.25", 0.25},
        {"abc", {}},
        {"", {}},
        {"   ", {}},
        {"k", {}},
        {"nan", {}},
        {"-", {}},
        {".", {}},
        {thousandDigits, DBL_MAX},
        {"-" + thousandDigits, -DBL_MAX},
        {thousandDigits + "k", DBL_MAX},
        {"1k" + thousandDigits, 2000.0},
    };
    const auto check = [&]
    {
        for (const auto& [text, expected] : cases)
        {
            const auto v = omvitz::readTypedValue(text);
            ASSERT_EQ(v.has_value(), expected.has_value()) << "'" << text.substr(0, 20) << "'";
            if (expected)
            {
                EXPECT_NEAR(*v, *expected, 1e-9 * std::abs(*expected) + 1e-9) << text.substr(0, 20);
            }
        }
    };
    check();
    // The same under a German numeric locale, where the C library's decimal point is a comma.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
        std::setlocale(LC_NUMERIC, "de_DE") != nullptr)
        check();
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Typed entry through the box: Return commits, Escape cancels, unreadable text changes nothing, values past
// the range clamp, a click outside the box commits and a click inside does not.
TEST_F(Controls, TypedEntryCommitsCancelsAndClamps)
{
    auto group = knob("outTrim"); // -20..20 dB
    auto& slider = group->slider;
    // The box hands Return and Escape to its callbacks through the message queue; the test calls them.
    const auto typeAndPress = [&](const juce::String& text, const char* key)
    {
        slider.mouseDoubleClick(mouseAt(slider, {10, 10}, {10, 10}));
        auto* box = slider.entryEditor();
        EXPECT_NE(box, nullptr);
        if (box == nullptr)
            return;
        EXPECT_EQ(box->getParentComponent(), group.get());
        box->setText(text);
        (juce::String(key) == "return" ? box->onReturnKey : box->onEscapeKey)();
    };
    const char* enter = "return";
    const char* escape = "escape";

    typeAndPress("-12,5", enter);
    EXPECT_EQ(slider.entryEditor(), nullptr);
    EXPECT_NEAR(plain("outTrim"), -12.5f, 1e-4f);
    typeAndPress("7", escape);
    EXPECT_NEAR(plain("outTrim"), -12.5f, 1e-4f);
    for (const char* unreadable : {"abc", "", "k", "nan"})
    {
        typeAndPress(unreadable, enter);
        EXPECT_NEAR(plain("outTrim"), -12.5f, 1e-4f) << unreadable;
    }
    typeAndPress("1e999", enter); // the letters go, the digits stay: 1999, clamped
    EXPECT_NEAR(plain("outTrim"), 20.0f, 1e-4f);
    typeAndPress(juce::String::repeatedString("9", 1000), enter);
    EXPECT_NEAR(plain("outTrim"), 20.0f, 1e-4f);
    typeAndPress("-" + juce::String::repeatedString("9", 1000) + "k", enter);
    EXPECT_NEAR(plain("outTrim"), -20.0f, 1e-4f);

    slider.mouseDoubleClick(mouseAt(slider, {10, 10}, {10, 10}));
    slider.entryEditor()->setText("3");
    slider.dismissClickOn(slider.entryEditor());
    ASSERT_NE(slider.entryEditor(), nullptr);
    slider.dismissClickOn(&group->captionLabel);
    EXPECT_EQ(slider.entryEditor(), nullptr);
    EXPECT_NEAR(plain("outTrim"), 3.0f, 1e-4f);
}

// Alt-click jumps to the default and back; a drag in between forgets the toggle. Upward drags raise the
// value, or lower it with reverseDrag, and so does the wheel.
TEST_F(Controls, AltToggleReverseDragAndWheel)
{
    auto group = knob("outTrim");
    auto& s = group->slider;
    s.setValue(6.0, juce::sendNotificationSync);
    const Mods alt(Mods::altModifier | Mods::leftButtonModifier);
    s.mouseDown(mouseAt(s, {20, 20}, {20, 20}, alt));
    EXPECT_NEAR(plain("outTrim"), 0.0f, 1e-4f);
    s.mouseDown(mouseAt(s, {20, 20}, {20, 20}, alt));
    EXPECT_NEAR(plain("outTrim"), 6.0f, 1e-4f);

    s.mouseDown(mouseAt(s, {20, 20}, {20, 20}, alt));
    drag(s, {20, 20}, {20, 20 - 25}); // 25 px up: a tenth of the 250 px travel, +4 dB
    EXPECT_NEAR(plain("outTrim"), 4.0f, 0.01f);
    s.mouseDown(mouseAt(s, {20, 20}, {20, 20}, alt));
    EXPECT_NEAR(plain("outTrim"), 0.0f, 1e-4f) << "after a drag the next Alt-click goes to the default again";

    s.reverseDrag = true;
    drag(s, {20, 20}, {20, 20 - 25});
    EXPECT_NEAR(plain("outTrim"), -4.0f, 0.01f);
    const float before = plain("outTrim");
    juce::MouseWheelDetails up{0.0f, 0.5f, false, false, false};
    s.mouseWheelMove(mouseAt(s, {20, 20}, {20, 20}, Mods()), up);
    EXPECT_LT(plain("outTrim"), before);
    s.reverseDrag = false;
    const float lowered = plain("outTrim");
    s.mouseWheelMove(mouseAt(s, {20, 20}, {20, 20}, Mods()), up);
    EXPECT_GT(plain("outTrim"), lowered);
}

// Shift held while dragging moves the value a tenth as far: 25 px is a tenth of the 250 px travel of the
// -20..20 dB trim, so 4 dB, or 0.4 dB with Shift. Pressing Shift mid-drag carries on from where the value is.
// Ctrl-click toggles the default as Alt-click does.
TEST_F(Controls, ShiftDragsFineAndCtrlClickTogglesTheDefault)
{
    auto group = knob("outTrim");
    auto& s = group->slider;
    const Mods left(Mods::leftButtonModifier);
    const Mods shifted(Mods::leftButtonModifier | Mods::shiftModifier);
    drag(s, {20, 40}, {20, 15}, shifted);
    EXPECT_NEAR(plain("outTrim"), 0.4f, 0.01f);

    s.mouseDown(mouseAt(s, {20, 40}, {20, 40}, left));
    s.mouseDrag(mouseAt(s, {20, 15}, {20, 40}, left));     // +4 dB
    s.mouseDrag(mouseAt(s, {20, 15}, {20, 40}, shifted));  // Shift pressed: no jump
    s.mouseDrag(mouseAt(s, {20, -10}, {20, 40}, shifted)); // 25 px more, fine
    s.mouseUp(mouseAt(s, {20, -10}, {20, 40}, shifted));
    EXPECT_NEAR(plain("outTrim"), 0.4f + 4.0f + 0.4f, 0.01f);

    const Mods ctrl(Mods::ctrlModifier | Mods::leftButtonModifier);
    s.mouseDown(mouseAt(s, {20, 20}, {20, 20}, ctrl));
    EXPECT_NEAR(plain("outTrim"), 0.0f, 1e-4f);
    s.mouseDown(mouseAt(s, {20, 20}, {20, 20}, ctrl));
    EXPECT_NEAR(plain("outTrim"), 4.8f, 0.01f);
}

// The scale labels sit outside the arc at the angle where the parameter's own mapping puts their values: a
// skewed range (the high-pass frequency, proportion ((v - 31.5) / 283.5) ^ 0.488) and a six-knot range (the
// compressor threshold: -10, 2 and 20 dB at 0, 1/3 and 1 of the travel). "scaleN" carries the angles.
TEST_F(Controls, ScaleLabelsFollowTheParametersMapping)
{
    struct Case
    {
        const char* id;
        float value;
        double proportion;
    };
    const Case cases[] = {
        {"hpfHz", 31.5f, 0.0},        {"hpfHz", 100.0f, std::pow(68.5 / 283.5, 0.488001794)},
        {"hpfHz", 315.0f, 1.0},       {"compThr", -10.0f, 0.0},
        {"compThr", 2.0f, 1.0 / 3.0}, {"compThr", 20.0f, 1.0},
        {"compThr", 40.0f, 1.0}}; // beyond the range: the end of the arc
    for (const auto& c : cases)
    {
        auto group = knob(c.id, {{c.value, "x"}});
        ASSERT_EQ(group->labelPlaces.size(), 1u);
        const double angle = startAngle + c.proportion * (endAngle - startAngle);
        const auto offset = (group->labelPlaces[0].first - group->knobCentre).toDouble();
        EXPECT_NEAR(std::atan2(offset.x, -offset.y), angle, 1e-4) << c.id << " " << c.value;
        EXPECT_GT(offset.getDistanceFromOrigin(), group->knobRadius) << c.id << " " << c.value;
        const auto scaleN = group->slider.getProperties()["scaleN"].toString();
        EXPECT_TRUE(scaleN.endsWith(",")) << scaleN;
        EXPECT_NEAR(scaleN.upToFirstOccurrenceOf(",", false, false).getDoubleValue(), angle, 1e-4) << scaleN;
    }
}

// The arc at radius R is lit between labels and dark inside the 0.48 rad gap around each label.
TEST_F(Controls, ArcIsBrokenAtTheLabels)
{
    juce::Slider knobOnly;
    knobOnly.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knobOnly.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    knobOnly.setRotaryParameters(startAngle, endAngle, true);
    knobOnly.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xff3060c0));
    knobOnly.setLookAndFeel(&look);
    knobOnly.setBounds(0, 0, 103, 103);
    knobOnly.getProperties().set("scaleN", "0.0000,");
    const auto image = snapshot(knobOnly);
    knobOnly.setLookAndFeel(nullptr);

    const float c = 103.0f / 2.0f;
    const float R = (103.0f - 3.0f) / 2.0f - 1.0f;
    const auto brightnessAt = [&](float angle)
    {
        const auto px = image.getPixelAt(juce::roundToInt(c + R * std::sin(angle)),
                                         juce::roundToInt(c - R * std::cos(angle)));
        return px.getAlpha() / 255.0f * px.getBrightness();
    };
    for (const float lit : {-1.2f, -0.5f, 0.5f, 1.2f})
        EXPECT_GT(brightnessAt(lit), 0.5f) << lit;
    for (const float gap : {-0.15f, 0.0f, 0.15f})
        EXPECT_LT(brightnessAt(gap), 0.2f) << gap;

    EXPECT_EQ(omvitz::TzLookAndFeel::arcPieces(-2.0f, 2.0f, {}).size(), 1u);
    EXPECT_EQ(omvitz::TzLookAndFeel::arcPieces(-2.0f, 2.0f, {-1.995f, 1.995f}).size(),
              1u); // within 0.01 of the ends
    EXPECT_EQ(omvitz::TzLookAndFeel::arcPieces(-2.0f, 2.0f, {0.0f, 0.5f}).size(),
              2u); // 0.5 apart: no piece between
}

// The cap is grabbed within 8 px of its edges only; the scale's marks sit at the cap centre the fader draws.
TEST_F(Controls, FaderGrabsAtItsCapAndItsScaleLinesUp)
{
    redodev::KordLookAndFeel kord;
    omvitz::TzFader fader;
    fader.setSliderStyle(juce::Slider::LinearVertical);
    fader.setSliderSnapsToMousePosition(false);
    fader.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    fader.setLookAndFeel(&kord);
    fader.getProperties().set("capWidthMult", 0.682);
    fader.getProperties().set("insetCapTravel", true);
    juce::SliderParameterAttachment attachment(*processor.state.getParameter("fader"), fader, nullptr);
    fader.setBounds(200, 100, 40, 300);
    panel.addAndMakeVisible(fader);
    omvitz::FaderScale scale;
    scale.fader = &fader;
    scale.setBounds(240, 100, 30, 300);
    panel.addAndMakeVisible(scale);

    const float capH = std::max(0.15f * 300.0f, 55.0f);
    const float top = fader.capCentreFor(fader.getValue()) - capH / 2.0f;
    const float before = plain("fader");
    drag(fader, {20, top - 9.0f}, {20, top - 69.0f});
    EXPECT_EQ(plain("fader"), before) << "a press 9 px above the cap is ignored";
    drag(fader, {20, top - 7.0f}, {20, top - 67.0f});
    EXPECT_GT(plain("fader"), before + 1.0f) << "7 px above grabs the cap";

    // The cap follows the pointer one to one: a 100 px drag moves its centre 100 px.
    const float grabbedAt = fader.capCentreFor(fader.getValue());
    drag(fader, {20, grabbedAt}, {20, grabbedAt + 100.0f});
    EXPECT_NEAR(fader.capCentreFor(fader.getValue()), grabbedAt + 100.0f, 0.5f);

    for (const auto& mark : omvitz::FaderScale::marks)
    {
        const float capCentreOnPanel = fader.getY() + fader.capCentreFor(mark.value);
        EXPECT_NEAR(scale.getY() + scale.markY(mark.value), capCentreOnPanel, 1e-3f) << mark.value;
    }
    fader.setLookAndFeel(nullptr);
}

// A right click with a drag never changes a value: not on a knob, a toggle or the fader's cap.
TEST_F(Controls, RightClicksChangeNothing)
{
    auto group = knob("outTrim");
    omvitz::TzButton toggle;
    toggle.setClickingTogglesState(true);
    juce::ButtonParameterAttachment toggleAttachment(*processor.state.getParameter("compOn"), toggle,
                                                     nullptr);
    toggle.setBounds(10, 10, 40, 20);
    panel.addAndMakeVisible(toggle);
    omvitz::TzFader fader;
    fader.setSliderStyle(juce::Slider::LinearVertical);
    juce::SliderParameterAttachment faderAttachment(*processor.state.getParameter("fader"), fader, nullptr);
    fader.setBounds(200, 100, 40, 300);

    const Mods right(Mods::rightButtonModifier);
    drag(group->slider, {20, 20}, {20, 0}, right);
    const auto click = [&](Mods mods)
    {
        toggle.mouseDown(mouseAt(toggle, {20, 10}, {20, 10}, mods));
        toggle.mouseUp(mouseAt(toggle, {20, 10}, {20, 10}, mods));
    };
    click(right);
    drag(toggle, {20, 10}, {20, 30}, right);
    const float cap = fader.capCentreFor(fader.getValue());
    drag(fader, {20, cap}, {20, cap - 20.0f}, right);
    EXPECT_EQ(plain("outTrim"), 0.0f);
    EXPECT_EQ(plain("compOn"), 0.0f);
    EXPECT_NEAR(plain("fader"), 0.0f, 1e-4f);

    click(Mods::leftButtonModifier); // a left click does toggle it
    EXPECT_EQ(plain("compOn"), 1.0f);
}

// The pointer is dark on a bright yellow-orange cap and white on others; the bitmap knob picks its image by
// the colour rule.
TEST(LookAndFeels, PointerColourAndKnobImageFamily)
{
    using omvitz::TzLookAndFeel;
    EXPECT_EQ(TzLookAndFeel::pointerColour(juce::Colour(0xffe0a020)), juce::Colour(0xff1c2024)); // gold
    EXPECT_EQ(TzLookAndFeel::pointerColour(juce::Colour(0xffc02020)), juce::Colours::white);     // red
    EXPECT_EQ(TzLookAndFeel::pointerColour(juce::Colour(0xff2040c0)), juce::Colours::white);     // blue
    EXPECT_EQ(TzLookAndFeel::pointerColour(juce::Colour(0xff6a4a10)), juce::Colours::white);     // dark gold

    using F = redodev::KordLookAndFeel::KnobFamily;
    const std::pair<juce::uint32, F> cases[] = {
        {0xff808080, F::black}, {0xff202020, F::black}, {0xff5a2a10, F::brown}, {0xffd02020, F::red},
        {0xffe0a020, F::brown}, {0xff20a040, F::green}, {0xff2040d0, F::blue},  {0xffa020c0, F::red},
        {0xff401020, F::brown}, {0xffff1010, F::red},
    };
    for (const auto& [argb, family] : cases)
        EXPECT_EQ(redodev::KordLookAndFeel::knobFamily(juce::Colour(argb)), family) << std::hex << argb;
}

// On a knob, the pixel half-way along the pointer is the pointer's colour: dark on gold, light on blue.
TEST_F(Controls, PointerIsDrawnInItsColour)
{
    for (const auto& [colour, dark] :
         {std::pair{juce::Colour(0xffe8b030), true}, {juce::Colour(0xff2040c0), false}})
    {
        juce::Slider s;
        s.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        s.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        s.setRotaryParameters(startAngle, endAngle, true);
        s.setRange(0.0, 1.0);
        s.setValue(0.5); // pointing straight up
        s.setColour(juce::Slider::rotarySliderFillColourId, colour);
        s.setLookAndFeel(&look);
        s.setBounds(0, 0, 101, 101);
        const auto image = snapshot(s);
        s.setLookAndFeel(nullptr);
        const auto px = image.getPixelAt(50, 50 - 12);
        if (dark)
            EXPECT_LT(px.getBrightness(), 0.3f);
        else
            EXPECT_GT(px.getBrightness(), 0.85f);
    }
}

// Key caps: the lamp strip keeps at least 4.5 px (or the whole width of a very narrow button); a text with a
// line break is drawn on two lines in the smaller font.
TEST_F(Controls, KeyCapLampAndTwoLineText)
{
    EXPECT_NEAR(omvitz::TzLookAndFeel::keyCap(20, 20).lampWidth, 4.5f - 0.8f, 1e-5f);
    EXPECT_NEAR(omvitz::TzLookAndFeel::keyCap(60, 20).lampWidth, 9.0f - 0.8f, 1e-5f);
    EXPECT_NEAR(omvitz::TzLookAndFeel::keyCap(5, 20).lampWidth, 3.0f - 0.8f, 1e-5f);

    const auto inkRows = [&](const juce::String& text)
    {
        omvitz::TzButton b;
        b.setButtonText(text);
        b.setLookAndFeel(&look);
        b.setBounds(0, 0, 60, 30);
        const auto image = snapshot(b);
        b.setLookAndFeel(nullptr);
        // Rows inside the main cap (clear of its outline, top highlight and bottom shade) holding dark text
        // pixels, grouped into runs.
        std::vector<std::pair<int, int>> runs;
        for (int y = 3; y < image.getHeight() - 3; ++y)
        {
            bool ink = false;
            for (int x = 4; x < 44 && !ink; ++x)
                ink = image.getPixelAt(x, y).getBrightness() < 0.3f;
            if (ink && (runs.empty() || runs.back().second != y - 1))
                runs.emplace_back(y, y);
            else if (ink)
                runs.back().second = y;
        }
        return runs;
    };
    const auto one = inkRows("COMP");
    const auto two = inkRows("HI\nCUT");
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_LT(two[0].second - two[0].first, one[0].second - one[0].first);
}

// Each control family rendered to PNG files: every knob colour of the panel, buttons and a lamp switch off
// and on, and the fader with its scale. The files go to $TZ_PNG_DIR, else to png/controls under the working
// folder.
TEST_F(Controls, RenderEachFamilyToPng)
{
    const auto folderName = juce::SystemStats::getEnvironmentVariable("TZ_PNG_DIR", "png/controls");
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(folderName);
    ASSERT_TRUE(folder.createDirectory());
    const auto save = [&](juce::Component& c, const juce::String& name)
    {
        juce::Image scaled(juce::Image::ARGB, c.getWidth() * 2, c.getHeight() * 2, true);
        {
            juce::Graphics g(scaled);
            g.fillAll(juce::Colour(0xff3a4450)); // a panel-like background
            g.addTransform(juce::AffineTransform::scale(2.0f));
            c.paintEntireComponent(g, true);
        }
        const auto file = folder.getChildFile(name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(scaled, out));
    };

    const std::pair<const char*, juce::uint32> colours[] = {{"red", 0xffc0302a},   {"blue", 0xff3060c0},
                                                            {"green", 0xff3c8a4a}, {"gold", 0xffe0a830},
                                                            {"grey", 0xff8a9098},  {"black", 0xff26282c}};
    for (const auto& [name, argb] : colours)
    {
        omvitz::KnobGroup g(processor.state, look, "compThr", "THRESH", juce::Colour(argb),
                            {{-10.0f, "-10"}, {2.0f, "2"}, {8.0f, "8"}, {20.0f, "20"}}, startAngle, endAngle);
        g.setSize(omvitz::KnobGroup::width, omvitz::KnobGroup::height);
        save(g, juce::String("knob_") + name);
    }

    omvitz::TzSwitchLnf switchLook;
    for (const bool on : {false, true})
    {
        omvitz::TzButton key;
        key.setButtonText("COMP");
        key.setToggleState(on, juce::dontSendNotification);
        key.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffff5a2a));
        key.setLookAndFeel(&look);
        key.setSize(50, 22);
        save(key, juce::String("button_") + (on ? "on" : "off"));
        key.setButtonText("HI\nCUT");
        save(key, juce::String("button_two_lines_") + (on ? "on" : "off"));
        key.setLookAndFeel(nullptr);

        omvitz::TzButton lamp;
        lamp.setToggleState(on, juce::dontSendNotification);
        lamp.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff40e060));
        lamp.setLookAndFeel(&switchLook);
        lamp.setSize(14, 14);
        save(lamp, juce::String("switch_") + (on ? "on" : "off"));
        lamp.setLookAndFeel(nullptr);
    }

    redodev::KordLookAndFeel kord;
    for (const auto& [name, argb] : colours)
    {
        juce::Slider bitmapKnob;
        bitmapKnob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        bitmapKnob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        bitmapKnob.setRotaryParameters(startAngle, endAngle, true);
        bitmapKnob.setValue(3.0);
        bitmapKnob.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(argb));
        bitmapKnob.setLookAndFeel(&kord);
        bitmapKnob.setSize(60, 60);
        save(bitmapKnob, juce::String("bitmap_knob_") + name);
        bitmapKnob.setLookAndFeel(nullptr);
    }
    for (const bool on : {false, true})
    {
        omvitz::TzButton cap;
        cap.setButtonText("SOLO");
        cap.setToggleState(on, juce::dontSendNotification);
        cap.setLookAndFeel(&kord);
        cap.setSize(48, 26);
        save(cap, juce::String("key_cap_") + (on ? "on" : "off"));
        cap.setLookAndFeel(nullptr);
    }

    juce::Component strip;
    strip.setSize(80, 300);
    omvitz::TzFader fader;
    fader.setSliderStyle(juce::Slider::LinearVertical);
    fader.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    fader.setLookAndFeel(&kord);
    fader.getProperties().set("capWidthMult", 0.682);
    fader.getProperties().set("insetCapTravel", true);
    juce::SliderParameterAttachment attachment(*processor.state.getParameter("fader"), fader, nullptr);
    fader.setBounds(5, 5, 44, 290);
    omvitz::FaderScale scale;
    scale.fader = &fader;
    scale.setBounds(49, 5, 26, 290);
    strip.addAndMakeVisible(fader);
    strip.addAndMakeVisible(scale);
    save(strip, "fader");
    fader.setLookAndFeel(nullptr);
    EXPECT_TRUE(folder.getChildFile("fader.png").existsAsFile());
}

// Every kind of movable control, placed from the layout, clicked once in design mode without moving: the
// release stores nothing, and the same control placed afresh gets the same bounds back.
TEST_F(Controls, DesignModeClickStoresNothing)
{
    const TempHome home;
    auto& design = redodev::DesignSettings::get();
    design.setDesignMode(true);

    auto group = knob("compThr");
    omvitz::TzButton toggle, miniSwitch;
    omvitz::DragLabel caption;
    omvitz::TzFader fader;
    omvitz::FaderScale scale;
    redodev::LedBargraph meter;
    omvitz::DragBox meterBox;
    meterBox.content = &meter;
    meterBox.addAndMakeVisible(meter);
    const std::pair<juce::Component*, redodev::DragResizeLogic*> controls[] = {
        {group.get(), &group->layout},     {&toggle, &toggle.layout},
        {&miniSwitch, &miniSwitch.layout}, {&group->captionLabel, &group->captionLabel.layout},
        {&caption, &caption.layout},       {&fader, &fader.layout},
        {&scale, &scale.layout},           {&meterBox, &meterBox.layout}};
    const juce::Rectangle<int> placed[] = {{100, 100, 88, 84},  {20, 30, 42, 18},  {60, 30, 11, 11},
                                           {3, 1, 70, 12},      {200, 40, 60, 14}, {300, 200, 44, 240},
                                           {344, 200, 26, 240}, {400, 60, 30, 300}};
    const char* names[] = {"tz_compThr",  "tz_compOn", "tz_gateFast",   "tz_compThr_n",
                           "tz_cap_comp", "tz_fader",  "tz_faderScale", "tz_meter"};
    for (std::size_t i = 0; i < std::size(controls); ++i)
    {
        auto& [control, layout] = controls[i];
        if (control->getParentComponent() == nullptr)
            panel.addAndMakeVisible(*control);
        if (layout->name.isEmpty())
            layout->name = names[i];
        // The fallback here, or the shipped place when an editor of this process has registered it.
        const auto start = design.getBounds(layout->name, placed[i]);
        control->setBounds(start);
        const auto centre = control->getLocalBounds().getCentre().toFloat();
        control->mouseDown(mouseAt(*control, centre, centre));
        control->mouseUp(mouseAt(*control, centre, centre));
        control->setBounds(0, 0, 1, 1);
        EXPECT_EQ(design.getBounds(layout->name, placed[i]), start) << layout->name;
        EXPECT_FALSE(design.overridesFile().loadFileAsString().contains("\"layout_" + layout->name + "\""))
            << layout->name;
    }
    design.setDesignMode(false);
}

// A knob image that failed to decode draws nothing; a decoded one fills its square, turned about the centre.
TEST(LookAndFeels, KnobImageThatFailedToDecodeDrawsNothing)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto drawn = [](const juce::Image& knobImage)
    {
        juce::Image canvas(juce::Image::ARGB, 60, 60, true);
        {
            juce::Graphics g(canvas);
            redodev::KordLookAndFeel::drawKnobImage(g, knobImage, {0.0f, 0.0f, 60.0f, 60.0f}, 0.7f);
        }
        int opaque = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                opaque += canvas.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        return opaque;
    };
    const char garbage[] = "not a PNG at all";
    EXPECT_EQ(drawn(juce::ImageFileFormat::loadFrom(garbage, sizeof garbage)), 0);
    EXPECT_GT(drawn(redodev::KordLookAndFeel::getKnobImage(juce::Colour(0xffd02020))), 400);
}
