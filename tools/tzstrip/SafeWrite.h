#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace tzstrip
{

// Every file tzstrip writes goes through here. The target must be missing or a regular, writable file that
// is none of the command's inputs; folders, FIFOs, devices and symbolic links are never replaced. The data
// goes into a new temporary file beside the target, created exclusively under a unique name (so no planted
// file or link is followed and two writers never share one), every write checked; commit() syncs it to the
// disk and renames it onto the target. Until then the target is untouched: a failure, an exception or
// SIGINT, SIGTERM or SIGHUP removes the temporary file. Throws CommandError naming the file that failed.
class SafeWrite
{
public:
    enum class Existing
    {
        replace, // an existing regular file is replaced
        keep     // an existing file of any kind is refused
    };

    explicit SafeWrite(const juce::File& target, Existing existing = Existing::replace);
    ~SafeWrite();
    SafeWrite(const SafeWrite&) = delete;
    SafeWrite& operator=(const SafeWrite&) = delete;

    void write(const void* data, std::size_t bytes);
    // Overwrites bytes already written, as a header filled in at the end.
    void writeAt(juce::int64 offset, const void* data, std::size_t bytes);
    void commit();

    const juce::File& target() const { return out; }
    const std::string& temporaryPath() const { return temporary; }

private:
    juce::File out;
    Existing existing;
    std::string temporary;
    int descriptor = -1;
    juce::int64 written = 0; // the end of what was written
    int slot = -1;           // where the temporary path is registered for the signal handler

    void checkTarget() const;
    void createTemporary();
    void discard();
    void syncFolder() const;
    [[noreturn]] void fail(const std::string& step, int error); // step: "writing <temporary>"
};

// Writes a whole file that way.
void writeFileSafely(const juce::File& target, const void* data, std::size_t bytes);

} // namespace tzstrip
