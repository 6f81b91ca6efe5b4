// The manual that ships inside the built bundle: a well-formed page that works offline, shows the panel, and
// describes every parameter a host lists.
#include "processor/TZStripProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace
{
// Visits the element itself before its children, depth first, so every check below sees the root
// and each descendant exactly once.
void forEachElement(const juce::XmlElement& e, const std::function<void(const juce::XmlElement&)>& visit)
{
    visit(e);
    for (const auto* child : e.getChildIterator())
        forEachElement(*child, visit);
}

struct ShippedManual : testing::Test
{
    // Members are built in declaration order, so the GUI runtime is running before the file and
    // the parsed page exist.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File file = juce::File(TZ_VST3_BUNDLE).getChildFile("Contents/Resources/manual.html");
    std::unique_ptr<juce::XmlElement> page;

    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test dereferences a null page.
        ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
        juce::XmlDocument document(file);
        // The manual must parse as XML: any unclosed or unquoted HTML fails here with the parser's
        // error.
        page = document.getDocumentElement();
        ASSERT_NE(page, nullptr) << document.getLastParseError();
    }
};

TEST_F(ShippedManual, IsAWellFormedPageWithAHeadAndABody)
{
    EXPECT_EQ(page->getTagName(), "html");
    ASSERT_NE(page->getChildByName("head"), nullptr);
    EXPECT_NE(page->getChildByName("head")->getChildByName("title"), nullptr);
    EXPECT_NE(page->getChildByName("body"), nullptr);
}

// Every link stays on the page and finds its target; nothing is fetched from elsewhere and nothing runs.
TEST_F(ShippedManual, EveryLinkResolvesWithinThePage)
{
    std::set<juce::String> ids;
    juce::StringArray targets;
    int links = 0;
    forEachElement(*page,
                   [&](const juce::XmlElement& e)
                   {
                       if (e.hasAttribute("id"))
                       {
                           const auto id = e.getStringAttribute("id");
                           // insert reports false for an ID seen before; unique IDs are what make
                           // the count-of-one check on link targets meaningful.
                           EXPECT_TRUE(ids.insert(id).second) << "twice: " << id;
                       }
                       if (e.hasAttribute("href"))
                       {
                           ++links;
                           // Targets are checked only after the whole walk, because a link may
                           // point at an ID that appears later in the page.
                           targets.add(e.getStringAttribute("href"));
                       }
                       EXPECT_NE(e.getTagName(), "script");
                       EXPECT_NE(e.getTagName(), "link");
                       EXPECT_NE(e.getTagName(), "iframe");
                       const auto src = e.getStringAttribute("src");
                       // A missing src reads as empty and passes; only inline data URIs may load
                       // anything.
                       EXPECT_TRUE(src.isEmpty() || src.startsWith("data:")) << src;
                   });
    EXPECT_GT(links, 10);
    for (const auto& target : targets)
    {
        // The leading '#' is dropped before lookup, so "#about" must match an element with id
        // "about".
        ASSERT_TRUE(target.startsWith("#")) << target;
        EXPECT_EQ(ids.count(target.substring(1)), 1u) << target;
    }
    EXPECT_EQ(ids.count("about"), 1u); // where the logo opens it
}

TEST_F(ShippedManual, ShowsThePanelAtItsSizeOnTheCanvas)
{
    juce::Image screenshot;
    forEachElement(
        *page,
        [&](const juce::XmlElement& e)
        {
            const auto src = e.getStringAttribute("src");
            if (e.getTagName() != "img" || !src.startsWith("data:image/png;base64,"))
                return;
            juce::MemoryOutputStream png;
            // A fatal assertion here returns only from the lambda, so the walk goes on; if several
            // PNGs match, the last one decoded is the one checked.
            ASSERT_TRUE(juce::Base64::convertFromBase64(png, src.fromFirstOccurrenceOf(",", false, false)));
            screenshot = juce::ImageFileFormat::loadFrom(png.getData(), png.getDataSize());
        });
    ASSERT_TRUE(screenshot.isValid());
    EXPECT_EQ(screenshot.getWidth(), 470);
    EXPECT_EQ(screenshot.getHeight(), 550);
}

TEST_F(ShippedManual, NamesEveryParameterTheHostSees)
{
    // The text of all descendants is joined, and each name only has to occur somewhere in it as a
    // substring.
    const auto text = page->getAllSubText();
    TZStripProcessor processor;
    ASSERT_EQ(processor.getParameters().size(), 53);
    for (const auto* parameter : processor.getParameters())
    {
        const auto name = parameter->getName(128);
        EXPECT_TRUE(text.contains(name)) << name;
    }
}

} // namespace
