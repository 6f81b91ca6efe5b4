#include "shared/PresetFiles.h"

namespace omvitz
{
namespace
{
constexpr int maxFileNameBytes = 255; // what Linux file systems hold in one name

// A typed name that would leave the presets folder, name no file at all, hold a control character or make a
// file name longer than a file system takes, is not a preset name.
bool isUsablePresetName(const juce::String& name)
{
    for (auto c = name.getCharPointer(); !c.isEmpty(); ++c)
        if (*c < 0x20)
            return false;
    return name.isNotEmpty() && name != "." && name != ".." && !name.containsAnyOf("/\\") &&
           (name + PresetFiles::extension).getNumBytesAsUTF8() <= maxFileNameBytes;
}
} // namespace

juce::File PresetFiles::productFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("OMVI Audio")
        .getChildFile("TZ Channel");
}

juce::File PresetFiles::presetsFolder()
{
    return productFolder().getChildFile("Presets");
}

juce::File PresetFiles::startupDefaultFile()
{
    return productFolder().getChildFile("startup-default.xml");
}

juce::File PresetFiles::presetFor(const juce::String& typedName)
{
    const auto name = typedName.trim();
    if (!isUsablePresetName(name))
        return {};
    // Joined by hand rather than through getChildFile, which reads "~" and ".." in a name as paths.
    return juce::File(presetsFolder().getFullPathName() + juce::File::getSeparatorString() + name +
                      extension);
}

juce::Array<juce::File> PresetFiles::list()
{
    const auto folder = presetsFolder();
    folder.createDirectory();
    // The framework's wildcard match ignores case; preset names are matched exactly.
    auto files = folder.findChildFiles(juce::File::findFiles, false, juce::String("*") + extension);
    files.removeIf([](const juce::File& file) { return !file.getFileName().endsWith(extension); });
    return files;
}

juce::String PresetFiles::displayName(const juce::File& preset)
{
    return preset.getFileNameWithoutExtension();
}

void PresetFiles::write(const juce::XmlElement& settings, const juce::File& file)
{
    if (file != juce::File() && file.getParentDirectory().createDirectory())
        settings.writeTo(file);
}

void PresetFiles::clearStartupDefault()
{
    startupDefaultFile().deleteFile();
}

} // namespace omvitz
