#pragma once

#include "PropertiesFiles.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

// A home folder of its own for a test: the editor settings and the layout overrides live under it, and a new
// folder means new file paths, which the settings and the layout service notice and read afresh.
class TempHome
{
public:
    TempHome() : savedHome(juce::SystemStats::getEnvironmentVariable("HOME", {}))
    {
        home.createDirectory();
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~TempHome()
    {
        setenv("HOME", savedHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // A properties file ("PROPERTIES" with one "VALUE" per key) in the folder "OMVI Audio" of this home.
    void writeProperties(const char* fileName, const std::map<juce::String, juce::String>& values) const
    {
        propertiesfiles::write(home.getChildFile("OMVI Audio").getChildFile(fileName), values);
    }
    juce::File path() const { return home; }
    juce::File overrides() const
    {
        return home.getChildFile("OMVI Audio").getChildFile("OMVIKalvaro.layout");
    }

    void writeSettings(const std::map<juce::String, juce::String>& values) const
    {
        writeProperties("Ondrel Channel.settings", values);
    }
    void writeOverrides(const std::map<juce::String, juce::String>& values) const
    {
        writeProperties("OMVIKalvaro.layout", values);
    }

private:
    juce::String savedHome;
    juce::TemporaryFile folder;
    juce::File home = folder.getFile();
};
