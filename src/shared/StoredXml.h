#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace omvitz
{

// Settings text from a host chunk or a file is a few kilobytes two levels deep, with about a hundred
// elements of two attributes each, all named from a handful of attribute names. Anything far larger cannot
// be ours, and reading it could exhaust memory or the stack, or cost the framework's attribute lists and its
// global pool of names time that grows with the square of their count, so it is refused up front.
constexpr std::size_t maxStoredXmlBytes = 4 * 1024 * 1024;
constexpr int maxStoredXmlDepth = 64;
constexpr int maxStoredXmlElements = 20000;
constexpr int maxStoredXmlAttributesPerElement = 32;
constexpr int maxStoredXmlAttributeNames = 64; // distinct names in one document

// Parses stored settings text, or returns nullptr when it is too large, not valid UTF-8 or not a plain
// well-formed XML document within the limits above. Text ends at the first zero byte. The time taken
// grows in step with the text's length.
std::unique_ptr<juce::XmlElement> parseStoredXml(const char* utf8, std::size_t numBytes);

// What reading a stored file came to.
enum class StoredFileStatus
{
    read,       // the document is in `xml`
    missing,    // no file of that name
    notAFile,   // a folder, a pipe, a device: never opened for reading, so never waited on
    cannotOpen, // the file is there but cannot be opened or read: no permission, or a system error
    refused     // the content is too large or not a document this reader takes
};

struct StoredFile
{
    StoredFileStatus status = StoredFileStatus::missing;
    std::unique_ptr<juce::XmlElement> xml;
};

// Reads a regular file of at most maxStoredXmlBytes, the size checked before any byte is read.
StoredFile readStoredXmlFile(const juce::File& file);

// The document of a file, or nullptr for any status other than read.
std::unique_ptr<juce::XmlElement> parseStoredXml(const juce::File& file);

} // namespace omvitz
