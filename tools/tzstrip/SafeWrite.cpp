#include "SafeWrite.h"

#include "HostedPlugin.h"
#include "InputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace tzstrip
{
namespace
{
// Temporary files being written at once: a render's output and its saved state.
constexpr int maxPending = 4;
constexpr int maxNameTries = 100;
constexpr const char* temporarySuffix = ".part";
constexpr int randomChars = 6;
constexpr const char* nameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int nameCharCount = 62;
// "<name>.<random>.part" must fit in a file name: the target's name is shortened for it when need be.
constexpr std::size_t longestPrefix = NAME_MAX - 1 - randomChars - 5;
constexpr mode_t newFileMode = 0666; // less the umask, as for any new file
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary files that exist now, for the signal handler: it may run on any thread at any moment, so a
// slot's path is complete before the slot is marked used, and it reads nothing else.
struct PendingSlot
{
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
PendingSlot pending[maxPending];

// The thread that creates the temporary files. A signal may reach any thread of the process; another passes
// it on to this one, which takes it once it is not holding the signals back (see HandledSignalsHeld), and so
// never while a file it has created is still unknown to the handler.
pthread_t writerThread;

extern "C" void removeTemporariesAndReraise(int signal)
{
    if (!::pthread_equal(::pthread_self(), writerThread))
    {
        ::pthread_kill(writerThread, signal);
        return;
    }
    for (auto& slot : pending)
        if (slot.used.load())
            ::unlink(slot.path);
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal); // the default action, taken as this handler returns, ends the process
}

void installSignalHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    writerThread = ::pthread_self();
    ::signal(SIGXFSZ, SIG_IGN); // past the file size limit a write fails with EFBIG instead of killing us
    for (const int signal : handledSignals)
    {
        struct sigaction previous = {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) // as under nohup: it stays ignored
            continue;
        struct sigaction action = {};
        action.sa_handler = removeTemporariesAndReraise;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
}

// The handled signals held back for as long as this lives, so that no temporary file exists unknown to the
// handler: one that arrives meanwhile is taken when they are let through again.
class HandledSignalsHeld
{
public:
    HandledSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : handledSignals)
            sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~HandledSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    HandledSignalsHeld(const HandledSignalsHeld&) = delete;
    HandledSignalsHeld& operator=(const HandledSignalsHeld&) = delete;

private:
    sigset_t previous{};
};

int freeSlot()
{
    for (int i = 0; i < maxPending; ++i)
        if (!pending[i].used.load())
            return i;
    throw CommandError("too many files being written at once");
}

void markPending(int slot, const std::string& path)
{
    std::memcpy(pending[slot].path, path.c_str(), path.size() + 1);
    pending[slot].used.store(true);
}

// The start of a file name at most maxBytes long, not cutting a UTF-8 character in two.
std::string prefixOf(const std::string& name, std::size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
        --end;
    return name.substr(0, end);
}

std::string randomPart()
{
    static std::random_device device;
    std::uniform_int_distribution<int> pick(0, nameCharCount - 1);
    std::string chars;
    for (int i = 0; i < randomChars; ++i)
        chars += nameChars[pick(device)];
    return chars;
}

std::string errorText(int error)
{
    return std::string(" (") + std::strerror(error) + ")";
}
} // namespace

SafeWrite::SafeWrite(const juce::File& target, Existing whenExisting) : out(target), existing(whenExisting)
{
    installSignalHandlers();
    checkTarget();
    createTemporary();
}

SafeWrite::~SafeWrite()
{
    discard();
}

void SafeWrite::checkTarget() const
{
    const auto refuse = [this](const std::string& reason)
    { throw CommandError("will not write " + out.getFullPathName().toStdString() + ": " + reason); };
    struct stat info = {};
    if (::lstat(out.getFullPathName().toRawUTF8(), &info) != 0)
    {
        if (errno != ENOENT)
            refuse("its path cannot be used" + errorText(errno));
        return;
    }
    if (!S_ISREG(info.st_mode))
        refuse(std::string("it is ") + kindOfFile(info.st_mode) + "; only a regular file is replaced");
    if (existing == Existing::keep)
        refuse("it exists (--overwrite replaces it)");
    if ((info.st_mode & 0222) == 0)
        refuse("it is read-only");
    if (InputFile::isInput(info.st_dev, info.st_ino))
        refuse("it is an input of this command");
}

void SafeWrite::createTemporary()
{
    const auto folder = out.getParentDirectory().getFullPathName().toStdString();
    const auto prefix = folder + "/" + prefixOf(out.getFileName().toStdString(), longestPrefix) + ".";
    const int freeForThis = freeSlot();
    for (int tries = 0; tries < maxNameTries; ++tries)
    {
        temporary = prefix + randomPart() + temporarySuffix;
        if (temporary.size() >= PATH_MAX)
            break;
        int openError = 0;
        {
            const HandledSignalsHeld held;
            descriptor =
                ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode);
            openError = errno;
            if (descriptor >= 0)
            {
                slot = freeForThis;
                markPending(slot, temporary);
            }
        }
        if (descriptor >= 0)
            return;
        errno = openError;
        if (errno != EEXIST)
            break;
    }
    const int error = temporary.size() >= PATH_MAX ? ENAMETOOLONG : errno;
    temporary.clear();
    throw CommandError("cannot write " + out.getFullPathName().toStdString() +
                       ": creating a temporary file in " + folder + " failed" + errorText(error));
}

void SafeWrite::discard()
{
    if (descriptor >= 0)
        ::close(std::exchange(descriptor, -1));
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    if (slot >= 0)
        pending[std::exchange(slot, -1)].used.store(false);
    temporary.clear();
}

void SafeWrite::fail(const std::string& step, int error)
{
    const auto message =
        "cannot write " + out.getFullPathName().toStdString() + ": " + step + " failed" + errorText(error);
    discard();
    throw CommandError(message);
}

void SafeWrite::write(const void* data, std::size_t bytes)
{
    writeAt(written, data, bytes);
}

void SafeWrite::writeAt(juce::int64 offset, const void* data, std::size_t bytes)
{
    const auto* from = static_cast<const char*>(data);
    while (bytes > 0)
    {
        const auto done = ::pwrite(descriptor, from, bytes, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            fail("writing " + temporary, done < 0 ? errno : ENOSPC);
        from += done;
        offset += done;
        bytes -= static_cast<std::size_t>(done);
    }
    written = std::max(written, offset);
}

void SafeWrite::commit()
{
    if (::fsync(descriptor) != 0)
        fail("syncing " + temporary, errno);
    if (::close(std::exchange(descriptor, -1)) != 0)
        fail("closing " + temporary, errno);
    const unsigned flags = existing == Existing::keep ? RENAME_NOREPLACE : 0;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, out.getFullPathName().toRawUTF8(), flags) != 0)
        fail("renaming " + temporary + " onto it", errno);
    temporary.clear(); // it is the target now
    discard();
    syncFolder();
}

// The rename lives in the folder: synced too, it survives a power cut along with the data.
void SafeWrite::syncFolder() const
{
    const auto folder = out.getParentDirectory().getFullPathName();
    const int handle = ::open(folder.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        throw CommandError("cannot write " + out.getFullPathName().toStdString() +
                           ": opening its folder failed" + errorText(errno));
    const int synced = ::fsync(handle);
    const int error = errno;
    ::close(handle);
    if (synced != 0)
        throw CommandError("cannot write " + out.getFullPathName().toStdString() +
                           ": syncing its folder failed" + errorText(error));
}

void writeFileSafely(const juce::File& target, const void* data, std::size_t bytes)
{
    SafeWrite file(target);
    file.write(data, bytes);
    file.commit();
}

} // namespace tzstrip
