#pragma once

#include "shared/StoredXml.h"

#include <juce_data_structures/juce_data_structures.h>

namespace redodev
{

// A properties file in the form the framework's PropertiesFile keeps: a "PROPERTIES" root holding one "VALUE"
// element per key, with the key in "name" and the value in "val". It is read through the stored-XML reader,
// whose size, nesting and time are bounded, rather than by PropertiesFile, which reads a file with the
// framework's own parser whenever it is made or reloaded.
class StoredProperties
{
public:
    // The choices of a person, or a panel's layout, are a few dozen values.
    static constexpr int maxValues = 1024;

    // Replaces what `values` holds with the file's values when it reads the file; leaves them as they are
    // otherwise. A document that is not a properties file (another root, a VALUE without a name, more than
    // maxValues values) is refused. A key named twice takes the later value.
    static omvitz::StoredFileStatus read(const juce::File& file, juce::PropertySet& values);

    // Writes the values to a temporary file beside `file`, then moves it over `file`.
    static bool write(const juce::File& file, juce::PropertySet& values);
};

} // namespace redodev
