/*
 * Stores a string map as an XML file with a PROPERTIES root and one VALUE child per key, carrying
 * the key in "name" and the value in "val", and reads such files back into a map. Failures in
 * write are non-fatal gtest expectations.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <map>

// The product's settings and layout files in their stored form: "PROPERTIES" with one "VALUE" per key.
namespace propertiesfiles
{

inline void write(const juce::File& file, const std::map<juce::String, juce::String>& values)
{
    juce::XmlElement root("PROPERTIES");
    for (const auto& [key, value] : values)
    {
        auto* e = root.createNewChildElement("VALUE");
        e->setAttribute("name", key);
        e->setAttribute("val", value);
    }
    EXPECT_TRUE(file.getParentDirectory().createDirectory());
    EXPECT_TRUE(root.writeTo(file));
}

inline std::map<juce::String, juce::String> read(const juce::File& file)
{
    std::map<juce::String, juce::String> values;
    // A missing or unparsable file gives an empty map, and a repeated name keeps the last value
    // read.
    if (const auto root = juce::XmlDocument::parse(file))
        for (const auto* e : root->getChildWithTagNameIterator("VALUE"))
            values[e->getStringAttribute("name")] = e->getStringAttribute("val");
    return values;
}

} // namespace propertiesfiles
