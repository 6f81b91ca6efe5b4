// The layout service: overrides read from and written to the user's layout file, and design-mode moves and
// resizes driven by mouse events.
#include "TempHome.h"
#include "shared/DesignSettings.h"
#include "shared/DragResizeLogic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using redodev::DesignSettings;

void writeOverrides(const juce::File& file, const std::map<juce::String, juce::String>& values)
{
    propertiesfiles::write(file, values);
}

std::map<juce::String, juce::String> storedValues(const juce::File& file)
{
    return propertiesfiles::read(file);
}

juce::String asText(juce::Rectangle<int> r)
{
    return juce::String(r.getX()) + "," + juce::String(r.getY()) + "," + juce::String(r.getWidth()) + "," +
           juce::String(r.getHeight());
}

struct Counter : DesignSettings::Listener
{
    int modeChanges = 0;
    int layoutChanges = 0;
    void designModeChanged() override { ++modeChanges; }
    void layoutChanged() override { ++layoutChanges; }
};

const juce::Rectangle<int> baked{1, 2, 50, 60};
const juce::Rectangle<int> fallback{5, 6, 70, 80};

struct DesignSettingsTest : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juce;
    DesignSettings& design = DesignSettings::get();

    void TearDown() override
    {
        design.bakedLayout.clear();
        design.designMode = false;
    }
};

TEST_F(DesignSettingsTest, FileLivesInTheMakersFolderOfHome)
{
    const TempHome home;
    EXPECT_EQ(design.overridesFile(), home.overrides());
}

// Override over baked layout over the caller's default; tokens read like strtol; rectangles outside the
// coordinate range or smaller than the smallest stored size (8 px) are ignored.
TEST_F(DesignSettingsTest, GetBoundsPrecedenceAndParsing)
{
    struct Case
    {
        std::optional<std::string> value; // none: no key in the file
        bool hasBaked;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        {"10,20,30,40", true, {10, 20, 30, 40}},
        {"10,20,30,40", false, {10, 20, 30, 40}},
        {std::nullopt, true, baked},
        {std::nullopt, false, fallback},
        {"10,20,30", true, baked},
        {"10,20,30,40,50", true, baked},
        {"10,20,30,40,", true, baked},
        {"", true, baked},
        {"", false, fallback},
        {" 10,\t+20,  30,\n40", true, {10, 20, 30, 40}},
        {"-10,-20,+30,40", true, {-10, -20, 30, 40}},
        {"10px,20.9,30e5,40 dB", true, {10, 20, 30, 40}},
        {std::string(100, '0') + "12,0,30,40", true, {12, 0, 30, 40}},
        {"a,20,30,40", true, {0, 20, 30, 40}},
        {"+-5,20,30,40", true, {0, 20, 30, 40}},
        // Four letters read as the empty rectangle at the origin, which is below the minimum size.
        {"a,b,c,d", true, baked},
        {"nan,nan,nan,nan", true, baked},
        {"10,10,-50,40", true, baked},
        {"10,10,50,-40", true, baked},
        {"0,0,7,40", true, baked},
        {"0,0,40,7", true, baked},
        {"0,0,8,8", true, {0, 0, 8, 8}},
        {"-4000,-4000,8,8", true, {-4000, -4000, 8, 8}},
        {"60,30,11,11", true, {60, 30, 11, 11}}, // a mini switch
        {"3,1,70,12", true, {3, 1, 70, 12}},     // a caption
        {"3970,3960,30,40", true, {3970, 3960, 30, 40}},
        {"-4001,0,30,40", true, baked},
        {"0,-4001,30,40", true, baked},
        {"3971,0,30,40", true, baked},
        {"0,3961,30,40", true, baked},
        {"99999999999999,1,1,1", true, baked},
        {"99999999999999,1,100,100", true, baked},
        {"4294967306,0,30,40", true, baked},          // 2^32 + 10: would wrap to 10 in 32 bits
        {"0,0,18446744073709551636,40", true, baked}, // 2^64 + 20: would wrap to 20 in 64 bits
        {std::string(200, '9') + ",0,30,40", true, baked},
        {"-" + std::string(200, '9') + ",0,30,40", true, baked},
    };
    for (const auto& c : cases)
    {
        const TempHome home;
        if (c.value.has_value())
            writeOverrides(home.overrides(), {{"layout_tz_x", juce::String(*c.value)}});
        design.bakedLayout.clear();
        if (c.hasBaked)
            design.bakedLayout["tz_x"] = baked;
        EXPECT_EQ(design.getBounds("tz_x", fallback), c.expected) << c.value.value_or("(no key)");
    }
}

// A file that is not a readable overrides file gives the baked layout. Content that is no overrides file is
// set aside as ".unreadable" and a new file written; something that is no file is left as it is (the new
// bounds hold in memory); a missing or empty file is simply written.
TEST_F(DesignSettingsTest, BadFilesFallBackAndAreSetAsideOrLeftAlone)
{
    enum class Place
    {
        file,
        nothing,
        folder
    };
    const juce::String validXml =
        "<PROPERTIES><VALUE name=\"layout_tz_x\" val=\"10,20,30,40\"/></PROPERTIES>";
    const juce::String hugePadding = "<!--" + juce::String::repeatedString(" ", 2 * 1024 * 1024) + "-->";
    struct Case
    {
        const char* what;
        Place place;
        juce::String content;
        bool overrideRead;
        bool written;
        bool setAside;
    };
    const Case cases[] = {
        {"valid", Place::file, validXml, true, true, false},
        {"missing", Place::nothing, {}, false, true, false},
        {"empty", Place::file, {}, false, true, false},
        {"not XML", Place::file, "layout_tz_x=10,20,30,40", false, true, true},
        {"unclosed", Place::file, "<PROPERTIES><VALUE name=\"layout_tz_x\" val=\"10,20,30,40\"></PROPERTIES>",
         false, true, true},
        {"other root", Place::file, "<FOO><VALUE name=\"layout_tz_x\" val=\"10,20,30,40\"/></FOO>", false,
         true, true},
        {"huge", Place::file, validXml + hugePadding, false, true, true},
        {"folder", Place::folder, {}, false, false, false},
    };
    const juce::Rectangle<int> moved{7, 8, 30, 40};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const TempHome home;
        const auto file = home.overrides();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        if (c.place == Place::folder)
        {
            ASSERT_TRUE(file.createDirectory());
        }
        if (c.place == Place::file)
        {
            ASSERT_TRUE(file.replaceWithText(c.content));
        }
        design.bakedLayout["tz_x"] = baked;

        EXPECT_EQ(design.getBounds("tz_x", fallback),
                  c.overrideRead ? juce::Rectangle<int>(10, 20, 30, 40) : baked);
        design.storeBounds("tz_y", moved);
        EXPECT_EQ(design.getBounds("tz_y", fallback), moved);
        const auto setAside = file.getSiblingFile(file.getFileName() + ".unreadable");
        EXPECT_EQ(setAside.existsAsFile(), c.setAside);
        if (c.setAside)
        {
            EXPECT_EQ(setAside.loadFileAsString(), c.content);
            EXPECT_EQ(storedValues(file),
                      (std::map<juce::String, juce::String>{{"layout_tz_y", asText(moved)}}));
        }
        if (c.written)
        {
            EXPECT_EQ(storedValues(file)["layout_tz_y"], asText(moved));
        }
        else if (c.place == Place::file)
        {
            EXPECT_EQ(file.loadFileAsString(), c.content);
        }
        else
        {
            EXPECT_TRUE(file.isDirectory());
        }
        if (c.overrideRead)
        {
            EXPECT_EQ(storedValues(file)["layout_tz_x"], "10,20,30,40");
        }
    }
}

TEST_F(DesignSettingsTest, StoreAndResetKeepOtherKeysAndTellListeners)
{
    const TempHome home;
    writeOverrides(home.overrides(),
                   {{"layout_tz_a", "1,2,30,40"}, {"layout_tz_b", "5,6,70,80"}, {"other", "x"}});
    Counter first, second;
    design.addListener(&first);
    design.addListener(&second);

    design.storeBounds("tz_c", {9, 10, 20, 30});
    EXPECT_EQ(storedValues(home.overrides()),
              (std::map<juce::String, juce::String>{{"layout_tz_a", "1,2,30,40"},
                                                    {"layout_tz_b", "5,6,70,80"},
                                                    {"layout_tz_c", "9,10,20,30"},
                                                    {"other", "x"}}));
    EXPECT_EQ(first.layoutChanges, 1);

    design.resetLayout();
    EXPECT_EQ(storedValues(home.overrides()), (std::map<juce::String, juce::String>{{"other", "x"}}));
    EXPECT_EQ(design.getBounds("tz_a", fallback), fallback);
    EXPECT_EQ(first.layoutChanges, 2);
    EXPECT_EQ(second.layoutChanges, 2);
    EXPECT_EQ(first.modeChanges, 0);

    design.setDesignMode(true);
    EXPECT_TRUE(design.designMode);
    EXPECT_EQ(first.modeChanges, 1);
    EXPECT_EQ(second.modeChanges, 1);
    design.removeListener(&first);
    design.setDesignMode(false);
    EXPECT_FALSE(design.designMode);
    EXPECT_EQ(first.modeChanges, 1);
    EXPECT_EQ(second.modeChanges, 2);
    design.removeListener(&second);
}

constexpr const char* writerVariable = "TZ_LAYOUT_WRITER";
constexpr int keysPerWriter = 25;

// Run in a child process by the test below: stores keysPerWriter overrides named after the writer.
TEST(DesignSettingsWriter, DISABLED_StoresItsKeys)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto writer = juce::SystemStats::getEnvironmentVariable(writerVariable, {});
    ASSERT_TRUE(writer.isNotEmpty());
    for (int i = 0; i < keysPerWriter; ++i)
        DesignSettings::get().storeBounds(writer + juce::String(i), {i, i, 20, 20});
}

// Two other processes store overrides at the same time, after this one has read the file: every key of
// all three survives.
TEST_F(DesignSettingsTest, ProcessesWritingTogetherKeepEveryKey)
{
    const TempHome home;
    EXPECT_EQ(design.getBounds("tz_own", fallback), fallback);

    const juce::StringArray writers{"tz_a", "tz_b"};
    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (const auto& writer : writers)
    {
        setenv(writerVariable, writer.toRawUTF8(), 1);
        children.push_back(std::make_unique<juce::ChildProcess>());
        ASSERT_TRUE(children.back()->start(
            juce::StringArray{"/proc/self/exe", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=DesignSettingsWriter.DISABLED_StoresItsKeys"}));
    }
    unsetenv(writerVariable);
    for (auto& child : children)
    {
        const auto output = child->readAllProcessOutput();
        ASSERT_TRUE(child->waitForProcessToFinish(60000));
        EXPECT_EQ(child->getExitCode(), 0u) << output;
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output;
    }
    design.storeBounds("tz_own", {1, 2, 30, 40});

    const auto stored = storedValues(home.overrides());
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(writers.size() * keysPerWriter + 1));
    EXPECT_EQ(stored.count("layout_tz_own"), 1u);
    for (const auto& writer : writers)
        for (int i = 0; i < keysPerWriter; ++i)
            EXPECT_EQ(stored.count("layout_" + writer + juce::String(i)), 1u) << writer << i;
}

// A control that hands its mouse events to the design-mode logic while design mode is on.
struct Movable : juce::Component
{
    redodev::DragResizeLogic layout;

    void mouseDown(const juce::MouseEvent& e) override
    {
        if (DesignSettings::get().designMode)
            layout.onDown(*this, e);
    }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (DesignSettings::get().designMode)
            layout.onDrag(*this, e);
    }
    void mouseUp(const juce::MouseEvent&) override
    {
        if (DesignSettings::get().designMode)
            layout.onUp(*this);
    }
    void paint(juce::Graphics& g) override
    {
        if (DesignSettings::get().designMode)
            layout.paintOverlay(g, *this);
    }
};

// A mouse event on the control at a point given in its parent's coordinates (the panel's pixels, with the
// control's transform applied).
juce::MouseEvent eventAt(juce::Component& control, juce::Point<float> inParent, bool dragged)
{
    const auto local = control.getLocalPoint(control.getParentComponent(), inParent);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(
        juce::Desktop::getInstance().getMainMouseSource(), local,
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &control, &control, now,
        local, now, 1, dragged);
}

// Press at a point inside the control (in its own units), drag by delta pixels of the panel and release.
void dragBy(Movable& control, juce::Point<int> pressLocal, juce::Point<float> delta)
{
    const auto press = control.getParentComponent()->getLocalPoint(&control, pressLocal.toFloat());
    control.mouseDown(eventAt(control, press, false));
    control.mouseDrag(eventAt(control, press + delta, true));
    control.mouseUp(eventAt(control, press + delta, true));
}

// The resize corner is 12 px, at most a third of the control; fixed-size controls only move; sizes stay at
// least 16 px, and a move or a resize keeps the whole control inside its 470 x 550 parent. On a panel shown
// at 150 % or 200 % (each control scaled by the panel) the same drag, scaled with it, stores the same
// bounds: the control follows the pointer. The release writes the bounds into the overrides file at once.
TEST_F(DesignSettingsTest, DesignModeDragMovesOrResizes)
{
    struct Case
    {
        const char* what;
        int width, height;
        bool fixedSize;
        juce::Point<int> press; // inside the control
        juce::Point<int> delta; // in the panel's units at 100 %
        const char* expected;   // bounds after the release, as written to the file
    };
    const Case cases[] = {
        {"11 px from the corner resizes", 100, 80, false, {89, 69}, {20, 30}, "100,120,120,110"},
        {"12 px from the corner resizes", 100, 80, false, {88, 68}, {20, 30}, "100,120,120,110"},
        {"13 px from the corner moves", 100, 80, false, {87, 67}, {20, 30}, "120,150,100,80"},
        {"13 px from the bottom moves", 100, 80, false, {89, 67}, {20, 30}, "120,150,100,80"},
        {"10 px corner on 30 x 30 resizes", 30, 30, false, {20, 20}, {20, 30}, "100,120,50,60"},
        {"11 px on 30 x 30 moves", 30, 30, false, {19, 19}, {20, 30}, "120,150,30,30"},
        {"resize stops at 16 x 16", 100, 80, false, {95, 75}, {-300, -300}, "100,120,16,16"},
        {"resize stops at the far edges", 100, 80, false, {95, 75}, {1000, 1000}, "100,120,370,430"},
        {"past the bottom right edge", 100, 80, false, {50, 40}, {1000, 1000}, "370,470,100,80"},
        {"past the top left edge", 100, 80, false, {50, 40}, {-1000, -1000}, "0,0,100,80"},
        {"fixed size moves from the corner", 100, 80, true, {95, 75}, {20, 30}, "120,150,100,80"},
        {"small fixed size stays whole inside", 12, 12, true, {6, 6}, {1000, -1000}, "458,0,12,12"},
    };
    const TempHome home;
    design.designMode = true;
    for (const float scale : {1.0f, 1.5f, 2.0f})
    {
        juce::Component parent;
        parent.setSize(juce::roundToInt(470 * scale), juce::roundToInt(550 * scale));
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.what) + " at " + juce::String(scale));
            Movable control;
            control.layout.name = "tz_drag";
            control.layout.fixedSize = c.fixedSize;
            parent.addAndMakeVisible(control);
            control.setBounds(100, 120, c.width, c.height);
            control.setTransform(juce::AffineTransform::scale(scale));
            dragBy(control, c.press, c.delta.toFloat() * scale);
            EXPECT_EQ(asText(control.getBounds()), c.expected);
            EXPECT_EQ(storedValues(home.overrides())["layout_tz_drag"], c.expected);
        }
    }
}

TEST_F(DesignSettingsTest, OutsideDesignModeTheControlStays)
{
    const TempHome home;
    juce::Component parent;
    parent.setSize(470, 550);
    Movable control;
    control.layout.name = "tz_drag";
    parent.addAndMakeVisible(control);
    control.setBounds(100, 120, 100, 80);
    dragBy(control, {50, 40}, {20, 30});
    EXPECT_EQ(control.getBounds(), juce::Rectangle<int>(100, 120, 100, 80));
    EXPECT_FALSE(home.overrides().exists());
}

// The overlay: a frame in the design colour, and a resize handle only where a press resizes.
TEST_F(DesignSettingsTest, OverlayShowsTheHandleOnResizableControlsOnly)
{
    const juce::Colour frame(0xffd8a45c);
    design.designMode = true;
    for (const bool fixedSize : {false, true})
    {
        SCOPED_TRACE(fixedSize);
        Movable control;
        control.layout.fixedSize = fixedSize;
        control.setSize(60, 60);
        juce::Image image(juce::Image::ARGB, 60, 60, true);
        {
            juce::Graphics g(image);
            control.paintEntireComponent(g, false);
        }
        EXPECT_EQ(image.getPixelAt(30, 0), frame);
        EXPECT_EQ(image.getPixelAt(0, 30), frame);
        EXPECT_EQ(image.getPixelAt(54, 54),
                  fixedSize ? juce::Colours::transparentBlack : frame.brighter(0.2f));
        EXPECT_EQ(image.getPixelAt(48, 54),
                  fixedSize ? juce::Colours::transparentBlack : juce::Colours::black);
    }
}

} // namespace
