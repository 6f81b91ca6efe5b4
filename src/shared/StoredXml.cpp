#include "shared/StoredXml.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace omvitz
{
namespace
{
juce::String utf8String(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

void appendUtf8(std::string& out, juce::uint32 codePoint)
{
    const auto byte = [&out](juce::uint32 bits) { out.push_back(static_cast<char>(bits)); };
    if (codePoint < 0x80)
        byte(codePoint);
    else if (codePoint < 0x800)
    {
        byte(0xc0 | (codePoint >> 6));
        byte(0x80 | (codePoint & 0x3f));
    }
    else if (codePoint < 0x10000)
    {
        byte(0xe0 | (codePoint >> 12));
        byte(0x80 | ((codePoint >> 6) & 0x3f));
        byte(0x80 | (codePoint & 0x3f));
    }
    else
    {
        byte(0xf0 | (codePoint >> 18));
        byte(0x80 | ((codePoint >> 12) & 0x3f));
        byte(0x80 | ((codePoint >> 6) & 0x3f));
        byte(0x80 | (codePoint & 0x3f));
    }
}

// The characters an XML document may hold, as text or through a character reference.
bool isXmlCharacter(juce::uint32 c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
           (c >= 0x10000 && c <= 0x10ffff);
}

// A strict reading of the markup that builds the element tree as it goes, in one pass over the text. The
// framework's own parser is lenient: on some malformed text it loops for ever or recurses without limit,
// and it grows a string one character at a time for every entity reference, which costs time with the
// square of their number. So only plain well-formed documents pass: an optional XML declaration, one root
// element, elements nested at most maxStoredXmlDepth deep with matching end tags and distinct quoted
// attributes, text with the five predefined entities and character references, comments and CDATA.
// Document type declarations are refused (their entities can expand without bound or name other files),
// and so are processing instructions other than the declaration. Text of white space alone between
// elements is dropped, as the framework's parser does.
class DocumentReader
{
public:
    explicit DocumentReader(std::string_view textToRead) : text(textToRead) {}

    std::unique_ptr<juce::XmlElement> read()
    {
        skipSpace();
        if (startsWith("<?xml") && !skipPast("?>"))
            return nullptr;
        if (!skipMisc())
            return nullptr;
        auto root = element(1);
        return root != nullptr && skipMisc() && atEnd() ? std::move(root) : nullptr;
    }

private:
    std::string_view text;
    std::size_t at = 0;
    int elements = 0;
    std::vector<std::string_view> attributeNames; // every distinct one met so far
    std::string value;                            // the attribute value being read, kept for its capacity

    bool startsWith(std::string_view prefix) const { return text.substr(at, prefix.size()) == prefix; }
    bool atEnd() const { return at >= text.size(); }
    char next() const { return atEnd() ? '\0' : text[at]; }

    bool skipPast(std::string_view terminator)
    {
        const auto found = text.find(terminator, at);
        if (found == std::string_view::npos)
            return false;
        at = found + terminator.size();
        return true;
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    bool skipSpace()
    {
        const auto start = at;
        while (!atEnd() && isSpace(next()))
            ++at;
        return at > start;
    }

    // White space and comments; false on an unterminated comment.
    bool skipMisc()
    {
        for (skipSpace(); startsWith("<!--"); skipSpace())
            if (!skipPast("-->"))
                return false;
        return true;
    }

    static bool isNameChar(char c, bool first)
    {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80 ||
               (!first && ((u >= '0' && u <= '9') || u == '-' || u == '.'));
    }

    std::string_view name()
    {
        const auto start = at;
        while (!atEnd() && isNameChar(next(), at == start))
            ++at;
        return text.substr(start, at - start);
    }

    static bool parseCodePoint(std::string_view digits, int base, juce::uint32& codePoint)
    {
        constexpr juce::uint32 beyondUnicode = 0x110000;
        if (digits.empty())
            return false;
        codePoint = 0;
        for (const char c : digits)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(c));
            if (digit < 0 || digit >= base)
                return false;
            codePoint = codePoint * static_cast<juce::uint32>(base) + static_cast<juce::uint32>(digit);
            if (codePoint >= beyondUnicode)
                return false;
        }
        return isXmlCharacter(codePoint);
    }

    // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#123;" or "&#x1F;", added to `out` as the character it
    // stands for.
    bool reference(std::string& out)
    {
        constexpr std::size_t longest = 10; // "&#x10FFFF;"
        const auto end = text.substr(at, longest).find(';');
        if (end == std::string_view::npos)
            return false;
        const auto body = text.substr(at + 1, end - 1);
        at += end + 1;
        constexpr std::pair<std::string_view, char> named[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [entity, character] : named)
            if (body == entity)
            {
                out.push_back(character);
                return true;
            }
        juce::uint32 codePoint = 0;
        const bool hex = body.substr(0, 2) == "#x";
        if (body.empty() || body.front() != '#' ||
            !parseCodePoint(body.substr(hex ? 2 : 1), hex ? 16 : 10, codePoint))
            return false;
        appendUtf8(out, codePoint);
        return true;
    }

    bool attributeValue(std::string& out)
    {
        const char quote = next();
        if (quote != '"' && quote != '\'')
            return false;
        for (++at; !atEnd() && next() != quote;)
        {
            if (next() == '<')
                return false;
            if (next() != '&')
                out.push_back(text[at++]);
            else if (!reference(out))
                return false;
        }
        if (atEnd())
            return false;
        ++at;
        return true;
    }

    // Attribute names are distinct within an element and few within the document.
    bool isNewAttribute(std::string_view attribute, const juce::XmlElement& owner)
    {
        if (owner.getNumAttributes() >= maxStoredXmlAttributesPerElement ||
            owner.hasAttribute(utf8String(attribute)))
            return false;
        if (std::find(attributeNames.begin(), attributeNames.end(), attribute) != attributeNames.end())
            return true;
        if (static_cast<int>(attributeNames.size()) >= maxStoredXmlAttributeNames)
            return false;
        attributeNames.push_back(attribute);
        return true;
    }

    std::unique_ptr<juce::XmlElement> element(int depth)
    {
        if (depth > maxStoredXmlDepth || ++elements > maxStoredXmlElements || next() != '<')
            return nullptr;
        ++at;
        const auto tag = name();
        if (tag.empty())
            return nullptr;
        auto result = std::make_unique<juce::XmlElement>(utf8String(tag));
        for (;;)
        {
            const bool spaced = skipSpace();
            if (startsWith("/>"))
            {
                at += 2;
                return result;
            }
            if (next() == '>')
                break;
            const auto attribute = spaced ? name() : std::string_view();
            if (attribute.empty() || !isNewAttribute(attribute, *result))
                return nullptr;
            skipSpace();
            if (next() != '=')
                return nullptr;
            ++at;
            skipSpace();
            value.clear();
            if (!attributeValue(value))
                return nullptr;
            result->setAttribute(juce::Identifier(utf8String(attribute)), utf8String(value));
        }
        ++at;
        return content(tag, depth, *result) ? std::move(result) : nullptr;
    }

    // The children and text up to the end tag. Children are gathered first and linked in at the end, front
    // to back, since adding each at the end of the element's list would walk the whole list every time.
    bool content(std::string_view tag, int depth, juce::XmlElement& parent)
    {
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        std::string run; // the text since the last child
        const auto endRun = [&run, &children]
        {
            if (!std::all_of(run.begin(), run.end(), isSpace))
                children.emplace_back(juce::XmlElement::createTextElement(utf8String(run)));
            run.clear();
        };
        while (!atEnd())
        {
            if (next() == '&')
            {
                if (!reference(run))
                    return false;
            }
            else if (next() != '<')
                run.push_back(text[at++]);
            else if (startsWith("</"))
            {
                if (!endTag(tag))
                    return false;
                endRun();
                adopt(parent, children);
                return true;
            }
            else if (startsWith("<!--"))
            {
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith("<![CDATA["))
            {
                const auto start = at + std::strlen("<![CDATA[");
                if (!skipPast("]]>"))
                    return false;
                run.append(text.substr(start, at - std::strlen("]]>") - start));
            }
            else
            {
                endRun();
                auto child = element(depth + 1);
                if (child == nullptr)
                    return false;
                children.push_back(std::move(child));
            }
        }
        return false;
    }

    bool endTag(std::string_view tag)
    {
        at += 2;
        if (name() != tag)
            return false;
        skipSpace();
        if (next() != '>')
            return false;
        ++at;
        return true;
    }

    static void adopt(juce::XmlElement& parent, std::vector<std::unique_ptr<juce::XmlElement>>& children)
    {
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            parent.prependChildElement(child->release());
    }
};

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. The framework's own
// check lets overlong forms through, which its parser then decodes and its writer re-encodes as bytes that
// are no UTF-8 at all, so a state restored from such text would be saved in a form nobody can read back.
bool isStrictUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the allowed range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        if (text.size() - i <= static_cast<std::size_t>(extra))
            return false; // cut short at the end
        for (int k = 1; k <= extra; ++k)
        {
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf))
                return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Closes the descriptor it holds when it goes.
class OpenFile
{
public:
    explicit OpenFile(int descriptorToClose) : descriptor(descriptorToClose) {}
    ~OpenFile() { ::close(descriptor); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int descriptor;
};

StoredFileStatus statusOfError(int error)
{
    return error == ENOENT || error == ENOTDIR ? StoredFileStatus::missing : StoredFileStatus::cannotOpen;
}

// The content up to one byte past the limit, or nothing when reading fails.
std::optional<std::string> readUpToPastTheLimit(int descriptor)
{
    std::string bytes;
    std::array<char, 65536> chunk{};
    while (bytes.size() <= maxStoredXmlBytes)
    {
        const auto got = ::read(descriptor, chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseStoredXml(const char* utf8, std::size_t numBytes)
{
    if (utf8 == nullptr || numBytes > maxStoredXmlBytes)
        return nullptr;
    // The text ends at a zero byte, as it does for the framework's parser; malformed UTF-8 is refused first.
    const std::string_view text(utf8, ::strnlen(utf8, numBytes));
    if (text.empty() || !isStrictUtf8(text))
        return nullptr;
    return DocumentReader(text).read();
}

// The type is looked at before the file is opened, so that a device is never opened at all, and again on
// what was opened, without waiting (a pipe with no writer would block an ordinary open), in case the name
// was replaced meanwhile.
StoredFile readStoredXmlFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info = {};
    if (path.isEmpty())
        return {};
    if (::stat(path.toRawUTF8(), &info) != 0)
        return {statusOfError(errno), nullptr};
    if (!S_ISREG(info.st_mode))
        return {StoredFileStatus::notAFile, nullptr};
    const int descriptor = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return {statusOfError(errno), nullptr};
    const OpenFile opened(descriptor);
    if (::fstat(descriptor, &info) != 0)
        return {StoredFileStatus::cannotOpen, nullptr};
    if (!S_ISREG(info.st_mode))
        return {StoredFileStatus::notAFile, nullptr};
    if (static_cast<std::size_t>(info.st_size) > maxStoredXmlBytes)
        return {StoredFileStatus::refused, nullptr};
    const auto bytes = readUpToPastTheLimit(descriptor);
    if (!bytes)
        return {StoredFileStatus::cannotOpen, nullptr};
    if (bytes->size() > maxStoredXmlBytes)
        return {StoredFileStatus::refused, nullptr};
    auto xml = parseStoredXml(bytes->data(), bytes->size());
    const auto status = xml != nullptr ? StoredFileStatus::read : StoredFileStatus::refused;
    return {status, std::move(xml)};
}

std::unique_ptr<juce::XmlElement> parseStoredXml(const juce::File& file)
{
    return readStoredXmlFile(file).xml;
}

} // namespace omvitz
