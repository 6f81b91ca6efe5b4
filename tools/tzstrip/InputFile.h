#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tzstrip
{

// State, preset and script files are a few kilobytes; anything past this cannot be one and is refused
// before it is read.
constexpr std::size_t maxStoredFileBytes = 16 * 1024 * 1024;

// What a file that is not a regular one is, in a message: "a folder", "a FIFO", "a symbolic link"...
const char* kindOfFile(mode_t mode);

// A file the command reads: a regular file only, refused without blocking when it is a FIFO, a device, a
// socket or a folder. Every file opened here is remembered, so that no output can replace an input
// (SafeWrite asks isInput). Throws CommandError naming the file, in the words of `what`, and the reason.
class InputFile
{
public:
    InputFile(const juce::File& file, const std::string& what);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    juce::int64 size() const { return bytes; }
    const juce::File& file() const { return source; }
    // "<what> <path>", the way messages name this file.
    std::string name() const;

    // Up to n bytes from the given offset into `into`; the count read, or -1 with errno set on an error.
    juce::int64 readAt(juce::int64 offset, void* into, std::size_t n) const;

    // The whole file, when it is at most maxBytes long; throws CommandError otherwise or when reading fails.
    juce::MemoryBlock readAll(std::size_t maxBytes = maxStoredFileBytes) const;

    // Whether the file at this device and inode has been opened as an input by this process.
    static bool isInput(dev_t device, ino_t inode);

private:
    juce::File source;
    std::string what;
    int descriptor = -1;
    juce::int64 bytes = 0;

    [[noreturn]] void refuse(const std::string& reason) const;
};

} // namespace tzstrip
