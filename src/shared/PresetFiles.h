#pragma once

#include <juce_core/juce_core.h>

namespace omvitz
{

// Where the strip's settings files live and how they are named: the product folder "TZ Channel" in "OMVI
// Audio" under the user's application data, its presets folder, the startup default, and the preset files
// in it. Message thread; failures to create, write or delete change nothing and report nothing.
struct PresetFiles
{
    static constexpr const char* extension = ".tzpreset";

    static juce::File productFolder();
    static juce::File presetsFolder();
    static juce::File startupDefaultFile(); // where every new instance looks for its first settings

    // The preset file a typed name stands for: the name trimmed, with the extension added. Nothing (a
    // default File) for a name that is empty, "." or "..", or names a folder on the way.
    static juce::File presetFor(const juce::String& typedName);
    static juce::Array<juce::File> list(); // creates the presets folder; directory order
    static juce::String displayName(const juce::File& preset);

    // Writes a settings document to a preset or the startup default, creating the folder first.
    static void write(const juce::XmlElement& settings, const juce::File& file);
    static void clearStartupDefault();
};

} // namespace omvitz
