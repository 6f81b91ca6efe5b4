/*
 * Opens a file for reading only when it is a regular file, checking the path with stat before
 * opening and the opened descriptor with fstat after, and turns every refusal into a CommandError
 * through refuse, which puts the file's name in front of the reason. Each successful open records
 * the file's device and inode in one process-wide list that isInput searches, and entries stay
 * there after the InputFile is destroyed. readAt reads at an offset with pread, and readAll builds
 * on it to load the whole file up to a size cap.
 */
#include "InputFile.h"

#include "HostedPlugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace tzstrip
{
namespace
{
constexpr int bytesPerMegabyte = 1024 * 1024;

// Built on first use and shared by every InputFile; pairs are only appended, never removed, so a
// file opened twice appears twice.
std::vector<std::pair<dev_t, ino_t>>& openedInputs()
{
    static std::vector<std::pair<dev_t, ino_t>> inputs;
    return inputs;
}

std::string notRegular(mode_t mode)
{
    return std::string("not a regular file but ") + kindOfFile(mode);
}
} // namespace

const char* kindOfFile(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

InputFile::InputFile(const juce::File& file, const std::string& whatItIs) : source(file), what(whatItIs)
{
    const auto path = file.getFullPathName();
    struct stat info = {};
    // stat first: opening a FIFO with no writer, or some devices, would block or act on the device.
    if (::stat(path.toRawUTF8(), &info) != 0)
        refuse(errno == ENOENT ? "no such file"
                               : std::string("cannot be reached (") + std::strerror(errno) + ")");
    if (!S_ISREG(info.st_mode))
        refuse(notRegular(info.st_mode));
    // O_NONBLOCK keeps open from waiting if a FIFO took the file's place after stat; O_CLOEXEC
    // keeps the descriptor out of child processes.
    descriptor = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        refuse(std::string("unreadable (") + std::strerror(errno) + ")");
    // What was opened may have been put in place of what was looked at.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    {
        const auto reason = S_ISREG(info.st_mode) ? std::string("unreadable (") + std::strerror(errno) + ")"
                                                  : notRegular(info.st_mode);
        ::close(descriptor);
        refuse(reason);
    }
    // The size comes from fstat of the open descriptor, so it describes what will be read, not
    // what stat saw at the path.
    bytes = info.st_size;
    openedInputs().emplace_back(info.st_dev, info.st_ino);
}

InputFile::~InputFile()
{
    ::close(descriptor);
}

std::string InputFile::name() const
{
    return what + " " + source.getFullPathName().toStdString();
}

void InputFile::refuse(const std::string& reason) const
{
    throw CommandError(name() + ": " + reason);
}

juce::int64 InputFile::readAt(juce::int64 offset, void* into, std::size_t n) const
{
    ssize_t got = 0;
    // pread leaves the descriptor's own offset alone, so reads at different offsets need no
    // seeking; a call cut short by a signal is retried.
    do
        got = ::pread(descriptor, into, n, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got;
}

juce::MemoryBlock InputFile::readAll(std::size_t maxBytes) const
{
    // The cap is shown in whole megabytes: the default 16 * 1024 * 1024 bytes reads "16 MB".
    if (static_cast<juce::uint64>(bytes) > maxBytes)
        refuse("larger than the " + std::to_string(maxBytes / bytesPerMegabyte) + " MB such a file can be (" +
               std::to_string(bytes) + " bytes)");
    juce::MemoryBlock data(static_cast<std::size_t>(bytes));
    juce::int64 done = 0;
    while (done < bytes)
    {
        const auto got =
            readAt(done, static_cast<char*>(data.getData()) + done, static_cast<std::size_t>(bytes - done));
        if (got < 0)
            refuse(std::string("reading failed (") + std::strerror(errno) + ")");
        if (got == 0)
            break; // it shrank since it was opened
        done += got;
    }
    // Trimmed to what was actually read when the file came up short; anything added after opening
    // is not read, since the loop stops at the size taken from fstat.
    data.setSize(static_cast<std::size_t>(done));
    return data;
}

bool InputFile::isInput(dev_t device, ino_t inode)
{
    for (const auto& [d, i] : openedInputs())
        if (d == device && i == inode)
            return true;
    return false;
}

} // namespace tzstrip
