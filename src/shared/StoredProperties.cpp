/*
 * Reads and writes a flat key-value settings document. Read checks the parsed tree's shape before
 * it touches the caller's values, so a refused or unreadable file leaves those values as they
 * were. Write rebuilds the same shape from a property set.
 */
#include "shared/StoredProperties.h"

namespace redodev
{
namespace
{
constexpr const char* rootTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

bool isPropertiesDocument(const juce::XmlElement& root)
{
    // The child count is checked before any child is looked at. A VALUE without a name has no key
    // and so refuses the whole document.
    if (!root.hasTagName(rootTag) || root.getNumChildElements() > StoredProperties::maxValues)
        return false;
    for (const auto* value : root.getChildIterator())
        if (!value->hasTagName(valueTag) || value->getStringAttribute(nameAttribute).isEmpty())
            return false;
    return true;
}
} // namespace

omvitz::StoredFileStatus StoredProperties::read(const juce::File& file, juce::PropertySet& values)
{
    const auto stored = omvitz::readStoredXmlFile(file);
    if (stored.status != omvitz::StoredFileStatus::read)
        return stored.status;
    if (!isPropertiesDocument(*stored.xml))
        return omvitz::StoredFileStatus::refused;
    // Cleared only after the whole document has passed, so the values are never half-replaced.
    values.clear();
    for (const auto* value : stored.xml->getChildIterator())
        values.setValue(value->getStringAttribute(nameAttribute), value->getStringAttribute(valueAttribute));
    return omvitz::StoredFileStatus::read;
}

bool StoredProperties::write(const juce::File& file, juce::PropertySet& values)
{
    juce::XmlElement root(rootTag);
    const auto& all = values.getAllProperties();
    // Walks from the last key to the first and prepends each one, so the file keeps the set's
    // order. For keys a, b: b goes in first, then a goes in front of it.
    for (int i = all.size(); --i >= 0;)
    {
        auto* value = new juce::XmlElement(valueTag);
        value->setAttribute(nameAttribute, all.getAllKeys()[i]);
        value->setAttribute(valueAttribute, all.getAllValues()[i]);
        root.prependChildElement(value);
    }
    // False when the folder cannot be made or the write fails.
    return file.getParentDirectory().createDirectory() && root.writeTo(file);
}

} // namespace redodev
