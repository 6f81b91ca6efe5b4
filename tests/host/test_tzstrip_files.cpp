// What tzstrip does to the files around it: which outputs it refuses, what its inputs may be, and that a
// failure or a signal leaves every file as it was.
#include "HostTesting.h"
#include "tzstrip/SafeWrite.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Runs the tzstrip command line through hosttesting and checks the files around it afterwards.
// Each table case gets a fresh folder with hand-built WAV headers, a FIFO, symbolic and hard
// links, and planted ".part" names. Before the run it records chosen files with lstat; after the
// run it compares them, along with the exit code, the output text, the frames written and any
// leftover temporary files. Full-disk cases lower RLIMIT_FSIZE only around the spawn, and the
// signal test starts the binary itself with posix_spawn, passing this process's environ. The last
// tests compare rendered audio and read the JSON report.
extern char** environ;

namespace
{
// Case arguments hold this placeholder instead of a path, and argsOf swaps in the bundle path, so
// the case table can be plain string literals.
constexpr const char* bundleToken = "BUNDLE";
constexpr char inFolder = '@'; // an argument "@name" is the file "name" in the case's folder
// Every refusing case expects this exit code, and the loop also requires such a run to print
// exactly one line starting "tzstrip: ".
constexpr int refused = 1;
// These are the standard WAVE format codes: 1 is integer PCM and 3 is IEEE float.
constexpr int pcmTag = 1;
constexpr int floatTag = 3;
// This is far below the 16000 data bytes of a 2000-frame stereo float render, so such a write
// fails partway through.
constexpr juce::int64 smallLimitBytes = 1024;

// The path comes from the TZ_VST3_BUNDLE build macro and is made absolute.
juce::String bundle()
{
    return juce::File(TZ_VST3_BUNDLE).getFullPathName();
}

// A WAV file's bytes written field by field: a format chunk and a data chunk that claims `claimedBytes`
// and holds `samples` (as 32-bit floats, or zero bytes of the sample size the header gives).
juce::MemoryBlock wavBytes(int tag, int channels, int rate, int bits, juce::uint32 claimedBytes,
                           const std::vector<float>& samples)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out(bytes, false);
    // For example, 2 channels of 32-bit samples give 2 * 32 / 8 = 8 bytes per frame.
    const int frameBytes = channels * bits / 8;
    constexpr juce::uint32 chunksBeforeData = 4 + 8 + 16 + 8; // "WAVE", the format chunk, the data header
    out.write("RIFF", 4);
    // This equals the real length only when claimedBytes matches the sample bytes written below;
    // short.wav and huge.wav make the two differ.
    out.writeInt(static_cast<int>(chunksBeforeData + claimedBytes)); // what a whole file's header says
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(static_cast<short>(tag));
    out.writeShort(static_cast<short>(channels));
    out.writeInt(rate);
    // The byte rate is rate times frameBytes, so zerohz.wav gets 0 here as well.
    out.writeInt(rate * frameBytes);
    out.writeShort(static_cast<short>(frameBytes));
    out.writeShort(static_cast<short>(bits));
    out.write("data", 4);
    // The claim is written apart from the samples. short.wav claims 4000 bytes, which is 1000 mono
    // float frames, but holds 500.
    out.writeInt(static_cast<int>(claimedBytes));
    // Each sample takes bits / 8 bytes. double.wav's 500 samples become 500 * 8 = 4000 zero bytes,
    // which matches its claim.
    for (const float s : samples)
        if (bits == 32)
            out.writeFloat(s);
        else
            out.writeRepeatedByte(0, static_cast<std::size_t>(bits / 8));
    // The stream is flushed so the block holds every byte before it is returned.
    out.flush();
    return bytes;
}

// The values run from 0 to 0.495 and repeat every 100 samples (i = 150 gives 0.25), so they never
// clip.
std::vector<float> ramp(int n)
{
    std::vector<float> samples;
    for (int i = 0; i < n; ++i)
        samples.push_back(0.5f * static_cast<float>(i % 100) / 100.0f);
    return samples;
}

// A file as found on the disk: its kind and what it holds or points to.
struct FileState
{
    // The kind is st_mode masked with S_IFMT. Any existing file has nonzero type bits, so 0 can
    // only mean lstat failed.
    mode_t kind = 0; // 0: missing
    std::string content;

    bool operator==(const FileState& other) const { return kind == other.kind && content == other.content; }
};

// lstat is used so a symbolic link is recorded as a link plus its target path, not as the file it
// points to. FIFOs and folders keep an empty content, so nothing opens the FIFO, which would block
// without a writer.
FileState stateOf(const juce::File& file)
{
    struct stat info = {};
    FileState state;
    if (::lstat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return state;
    state.kind = info.st_mode & S_IFMT;
    if (S_ISLNK(info.st_mode))
        state.content = file.getLinkedTarget().getFullPathName().toStdString();
    else if (S_ISREG(info.st_mode))
        state.content = file.loadFileAsString().toStdString();
    return state;
}

// tzstrip's temporary files, "<name>.<six characters>.part", anywhere under a folder.
std::vector<juce::File> temporaryFilesIn(const juce::File& folder)
{
    // The whole name must match. Planted names such as "out.wav.part" fail, because "wav" is three
    // characters rather than six, so only tzstrip's own files count.
    const std::regex temporary(R"(.*\.[A-Za-z0-9]{6}\.part)");
    std::vector<juce::File> found;
    // The search is recursive and includes folders, so a temporary directory would be found too.
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
        if (std::regex_match(entry.getFile().getFileName().toStdString(), temporary))
            found.push_back(entry.getFile());
    return found;
}

// Returns the per-channel sample count of the WAV as ScratchFolder::readWav decodes it.
int framesOf(const juce::File& file)
{
    return hosttesting::ScratchFolder::readWav(file.getFullPathName()).getNumSamples();
}

// Writes beyond this many bytes fail in the processes started meanwhile, as on a full disk; they get
// SIGXFSZ as well, with its default action (the end of the process) unless they ignore it.
class ScopedFileSizeLimit
{
public:
    // Only the soft limit changes, and a limit of 0 keeps the current soft limit, so cases without
    // a limit run as before. An ignored signal stays ignored across exec, so SIGXFSZ is reset to
    // its default here, where spawned processes inherit it.
    explicit ScopedFileSizeLimit(juce::int64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes > 0 ? static_cast<rlim_t>(bytes) : saved.rlim_cur;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        savedAction = ::signal(SIGXFSZ, SIG_DFL);
    }
    // Both the limit and the handler are restored, so later cases and the test's own writes are
    // not limited.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, savedAction);
    }
    // Copying is deleted so the saved limit and handler are restored only once.
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit saved{};
    sighandler_t savedAction = SIG_DFL;
};

struct FileCase
{
    // The trailing defaults mean no output file is checked, zero frames are expected and there is
    // no size limit.
    FileCase(const char* caseName, std::vector<std::string> arguments, int exit,
             std::vector<std::string> said, std::vector<const char*> keptFiles, std::string written = {},
             int writtenFrames = 0, juce::int64 limitBytes = 0)
        : name(caseName), args(std::move(arguments)), exitCode(exit), says(std::move(said)),
          kept(std::move(keptFiles)), out(std::move(written)), outFrames(writtenFrames),
          fileSizeLimit(limitBytes)
    {
    }

    // This name is the SCOPED_TRACE label and also the name of the case's folder under the scratch
    // directory.
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> says; // fragments of the output
    std::vector<const char*> kept; // files exactly as they were before
    std::string out;               // a WAV written, with this many frames
    int outFrames;
    juce::int64 fileSizeLimit; // none when 0
};

// Every case starts from a folder of its own holding these.
struct TzStripFiles : hosttesting::ScratchFolder
{
    juce::File caseDir;

    // Builds the same fixtures in a new folder for each case. A failed ASSERT here returns from
    // prepare and marks the test failed.
    void prepare(const char* name)
    {
        caseDir = dir.getChildFile(name);
        ASSERT_TRUE(caseDir.createDirectory());
        const auto at = [&](const char* file) { return caseDir.getChildFile(file); };
        const auto write = [&](const char* file, const juce::MemoryBlock& bytes)
        { ASSERT_TRUE(at(file).replaceWithData(bytes.getData(), bytes.getSize())); };
        // 4000 interleaved samples make 2000 stereo frames, and the claim of 16000 bytes is 2000 *
        // 8, so this header is consistent.
        const auto stereo = ramp(4000); // 2000 frames
        write("in.wav", wavBytes(floatTag, 2, 48000, 32, 16000, stereo));
        // 20 samples make 10 frames (80 bytes). This is small enough that a render's audio fits
        // under smallLimitBytes, so the state file is what hits the limit.
        write("tiny.wav", wavBytes(floatTag, 2, 48000, 32, 80, ramp(20)));
        write("short.wav", wavBytes(floatTag, 1, 48000, 32, 4000, ramp(500)));
        // 0xf0000000 bytes / 4 bytes per mono frame = 1006632960 frames, the number the case
        // expects to be reported.
        write("huge.wav", wavBytes(floatTag, 1, 48000, 32, 0xf0000000u, ramp(500)));
        // The header claims 0 data bytes, but 500 samples follow it.
        write("unsized.wav", wavBytes(floatTag, 1, 48000, 32, 0, ramp(500)));
        write("empty.wav", wavBytes(floatTag, 1, 48000, 32, 0, {}));
        write("zerohz.wav", wavBytes(floatTag, 1, 0, 32, 2000, ramp(500)));
        // With 0 channels, frameBytes, the block align and the byte rate all come out 0.
        write("nochannels.wav", wavBytes(pcmTag, 0, 48000, 16, 0, {}));
        write("double.wav", wavBytes(floatTag, 1, 48000, 64, 4000, ramp(500)));
        ASSERT_TRUE(at("text.wav").replaceWithText("not audio"));
        ASSERT_TRUE(at("mine.aiff").replaceWithText("my own recording"));
        ASSERT_TRUE(at("victim.txt").replaceWithText("not to be written"));
        ASSERT_TRUE(at("state.vstpreset").replaceWithText("the state saved yesterday"));
        ASSERT_TRUE(at("folder").createDirectory());
        // A folder already sits at the "<output>.part" name that the "planted folder" case writes
        // to.
        ASSERT_TRUE(at("out3.wav.part").createDirectory());
        // A FIFO with no writer; opening it for reading would wait for one.
        ASSERT_EQ(::mkfifo(at("pipe").getFullPathName().toRawUTF8(), 0600), 0);
        // Writing through link.wav would change mine.aiff, which is why cases keep both.
        ASSERT_EQ(::symlink(at("mine.aiff").getFullPathName().toRawUTF8(),
                            at("link.wav").getFullPathName().toRawUTF8()),
                  0);
        // same.wav is the same inode as in.wav under another name, so comparing names alone would
        // not show it is the input.
        ASSERT_EQ(
            ::link(at("in.wav").getFullPathName().toRawUTF8(), at("same.wav").getFullPathName().toRawUTF8()),
            0);
        // A writer that opened "out.wav.part" by name would follow this link into victim.txt.
        ASSERT_EQ(::symlink(at("victim.txt").getFullPathName().toRawUTF8(),
                            at("out.wav.part").getFullPathName().toRawUTF8()),
                  0);
        // A hard link, so writing into "out2.wav.part" in place would change victim.txt's
        // contents.
        ASSERT_EQ(::link(at("victim.txt").getFullPathName().toRawUTF8(),
                         at("out2.wav.part").getFullPathName().toRawUTF8()),
                  0);
        ASSERT_TRUE(at("big.vstpreset").create());
        // truncate extends the empty file to 17 MiB (17825792 bytes), which is over the 16 MB
        // state limit, without writing any data.
        ASSERT_EQ(::truncate(at("big.vstpreset").getFullPathName().toRawUTF8(), 17 * 1024 * 1024), 0);
    }

    // A leading '@' maps a name under caseDir, so "@nowhere/out.wav" becomes a path inside a
    // subfolder that was never created. All other arguments pass through unchanged.
    juce::StringArray argsOf(const std::vector<std::string>& args) const
    {
        juce::StringArray result;
        for (const auto& a : args)
            if (a == bundleToken)
                result.add(bundle());
            else if (!a.empty() && a[0] == inFolder)
                result.add(caseDir.getChildFile(juce::String(a.substr(1))).getFullPathName());
            else
                result.add(a);
        return result;
    }
};
} // namespace

TEST_F(TzStripFiles, OutputsInputsAndFailuresLeaveTheFilesAround)
{
    // 251 'n's plus ".wav" make a 255-byte name, the usual per-name limit; the next case's extra
    // "n" brings it to 256.
    const std::string longestName(251, 'n');
    // For the full-disk cases, in.wav's output needs 16000 data bytes, well over 1024. tiny.wav's
    // 80 data bytes fit, so in the state case the preset write is the one that fails, and out.wav
    // must not appear.
    const FileCase cases[] = {
        // what is written
        {"demo onto a file",
         {"render", bundleToken, "@mine.aiff"},
         refused,
         {"mine.aiff: it exists"},
         {"mine.aiff"}},
        {"demo with --overwrite",
         {"render", bundleToken, "@mine.aiff", "--overwrite"},
         0,
         {},
         {},
         "mine.aiff",
         192000},
        {"output is the input",
         {"render", bundleToken, "@in.wav", "@in.wav"},
         refused,
         {"input of this command"},
         {"in.wav"}},
        {"output is a hard link of the input",
         {"render", bundleToken, "@in.wav", "@same.wav"},
         refused,
         {"same.wav: it is an input"},
         {"in.wav", "same.wav"}},
        {"output is a FIFO",
         {"render", bundleToken, "@in.wav", "@pipe"},
         refused,
         {"it is a FIFO"},
         {"pipe"}},
        {"output is a symbolic link",
         {"render", bundleToken, "@in.wav", "@link.wav"},
         refused,
         {"it is a symbolic link"},
         {"link.wav", "mine.aiff"}},
        {"output is a folder",
         {"render", bundleToken, "@in.wav", "@folder"},
         refused,
         {"it is a folder"},
         {"folder"}},
        {"snapshot onto a folder",
         {"snapshot", bundleToken, "@folder"},
         refused,
         {"it is a folder"},
         {"folder"}},
        {"planted symbolic link",
         {"render", bundleToken, "@in.wav", "@out.wav"},
         0,
         {},
         {"out.wav.part", "victim.txt"},
         "out.wav",
         2000},
        {"planted hard link",
         {"render", bundleToken, "@in.wav", "@out2.wav"},
         0,
         {},
         {"out2.wav.part", "victim.txt"},
         "out2.wav",
         2000},
        {"planted folder",
         {"render", bundleToken, "@in.wav", "@out3.wav"},
         0,
         {},
         {"out3.wav.part"},
         "out3.wav",
         2000},
        {"longest file name",
         {"render", bundleToken, "@in.wav", "@" + longestName + ".wav"},
         0,
         {},
         {},
         longestName + ".wav",
         2000},
        {"too long a file name",
         {"render", bundleToken, "@in.wav", "@n" + longestName + ".wav"},
         refused,
         {"n.wav: its path cannot be used (File name too long)"},
         {}},
        {"missing folder",
         {"render", bundleToken, "@in.wav", "@nowhere/out.wav"},
         refused,
         {"nowhere/out.wav: creating a temporary file in ", "(No such file or directory)"},
         {}},
        {"output and state are one",
         {"render", bundleToken, "@in.wav", "@out.wav", "--save-state", "@out.wav"},
         refused,
         {"the same file"},
         {}},
        // full disk
        {"render, full disk",
         {"render", bundleToken, "@in.wav", "@mine.aiff"},
         refused,
         {"mine.aiff: writing ", ".part failed (File too large)"},
         {"mine.aiff"},
         "",
         0,
         smallLimitBytes},
        {"state, full disk",
         {"render", bundleToken, "@tiny.wav", "@out.wav", "--save-state", "@state.vstpreset"},
         refused,
         {"state.vstpreset: writing ", "(File too large)"},
         {"state.vstpreset", "out.wav"},
         "",
         0,
         smallLimitBytes},
        {"curves, full disk",
         {"curves", "@curves"},
         refused,
         {"(File too large)"},
         {},
         "",
         0,
         smallLimitBytes},
        // what is read
        {"state from a FIFO",
         {"render", bundleToken, "@in.wav", "@out.wav", "--state", "@pipe"},
         refused,
         {"state file ", "pipe: not a regular file but a FIFO"},
         {"pipe", "out.wav"}},
        {"state from a folder",
         {"render", bundleToken, "@in.wav", "@out.wav", "--state", "@folder"},
         refused,
         {"folder: not a regular file but a folder"},
         {"out.wav"}},
        {"state too large",
         {"render", bundleToken, "@in.wav", "@out.wav", "--state", "@big.vstpreset"},
         refused,
         {"big.vstpreset: larger than the 16 MB"},
         {"out.wav"}},
        {"preset from a FIFO",
         {"render", bundleToken, "@in.wav", "@out.wav", "--preset", "@pipe"},
         refused,
         {"preset file ", "a FIFO"},
         {"pipe"}},
        {"input from a FIFO",
         {"render", bundleToken, "@pipe", "@out.wav"},
         refused,
         {"audio file ", "pipe: not a regular file but a FIFO"},
         {"pipe"}},
        {"key from a FIFO",
         {"render", bundleToken, "@in.wav", "@out.wav", "--key", "@pipe"},
         refused,
         {"key file ", "a FIFO"},
         {"pipe"}},
        {"missing input",
         {"render", bundleToken, "@gone.wav", "@out.wav"},
         refused,
         {"gone.wav: no such file"},
         {"out.wav"}},
        {"not audio",
         {"render", bundleToken, "@text.wav", "@out.wav"},
         refused,
         {"text.wav: not WAV or AIFF"},
         {"text.wav"}},
        {"header claims more",
         {"render", bundleToken, "@short.wav", "@out.wav"},
         0,
         {"claims 1000 frames, the file holds 500"},
         {"short.wav"},
         "out.wav",
         500},
        {"header claims a billion",
         {"render", bundleToken, "@huge.wav", "@out.wav"},
         0,
         {"claims 1006632960 frames, the file holds 500"},
         {},
         "out.wav",
         500},
        {"data size 0 with audio",
         {"render", bundleToken, "@unsized.wav", "@out.wav"},
         0,
         {"claims 0 frames, the file holds 500"},
         {},
         "out.wav",
         500},
        {"data size 0, no audio",
         {"render", bundleToken, "@empty.wav", "@out.wav"},
         refused,
         {"empty.wav: it holds no audio"},
         {"out.wav"}},
        {"0 Hz",
         {"render", bundleToken, "@zerohz.wav", "@out.wav"},
         refused,
         {"zerohz.wav: its header gives a sample rate of 0 Hz"},
         {}},
        {"0 channels",
         {"render", bundleToken, "@nochannels.wav", "@out.wav"},
         refused,
         {"its header gives 0 channels"},
         {}},
        {"64-bit float",
         {"render", bundleToken, "@double.wav", "@out.wav"},
         refused,
         {"64-bit float WAV is not supported"},
         {}},
        // what is asked
        {"render --help", {"render", "--help"}, 0, {"usage: tzstrip"}, {}},
        {"render -h", {"render", bundleToken, "-h"}, 0, {"usage: tzstrip"}, {}},
        {"bypass past the end",
         {"render", bundleToken, "@in.wav", "@out.wav", "--bypass-at", "1"},
         refused,
         {"--bypass-at 1 is past the input's end"},
         {"out.wav"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from its own new folder, so one case's output cannot affect another.
        prepare(c.name);
        // The snapshot is taken before the run. A file absent beforehand, such as out.wav in
        // refusing cases, records kind 0 and must still be missing afterwards.
        std::map<std::string, FileState> before;
        for (const char* name : c.kept)
            before[name] = stateOf(caseDir.getChildFile(name));

        // Declared outside the block so the result outlives the size limit's scope.
        hosttesting::Run run;
        {
            // The limit covers only the spawn and is lifted before the files are read back.
            const ScopedFileSizeLimit limit(c.fileSizeLimit);
            run = hosttesting::tzstrip(argsOf(c.args));
        }
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const auto& fragment : c.says)
            EXPECT_TRUE(run.output.contains(juce::String(fragment))) << fragment << "\n" << run.output;
        if (c.exitCode == refused)
        {
            EXPECT_TRUE(run.output.startsWith("tzstrip: ")) << run.output;
            // The output is trimmed before it is split, so a trailing newline does not count as a
            // second line.
            EXPECT_EQ(juce::StringArray::fromLines(run.output.trim()).size(), 1) << run.output;
        }
        for (const char* name : c.kept)
            EXPECT_TRUE(stateOf(caseDir.getChildFile(name)) == before[name]) << name;
        if (!c.out.empty())
        {
            EXPECT_EQ(framesOf(caseDir.getChildFile(juce::String(c.out))), c.outFrames);
        }
        // gtest evaluates the streamed message only on failure, and then the list is non-empty, so
        // front() has an element.
        EXPECT_TRUE(temporaryFilesIn(caseDir).empty()) << temporaryFilesIn(caseDir).front().getFullPathName();
    }
}

// Two writers of one target each have a temporary file of their own: one abandoned takes only its own away,
// and the target holds what the last one to finish wrote, whole.
TEST_F(TzStripFiles, WritersOfOneTargetNeverShareATemporaryFile)
{
    const auto target = dir.getChildFile("out.wav");
    {
        // Both writers exist at once for one target, so each must have created its own uniquely
        // named temporary file.
        tzstrip::SafeWrite abandoned(target);
        tzstrip::SafeWrite finished(target);
        EXPECT_NE(abandoned.temporaryPath(), finished.temporaryPath());
        EXPECT_EQ(temporaryFilesIn(dir).size(), 2u);
        abandoned.write("the abandoned one", 17);
        finished.write("the finished one", 16);
        // Only finished commits. Leaving the scope destroys abandoned after it, and abandoned's
        // temporary file must be removed without touching the target.
        finished.commit();
    }
    EXPECT_EQ(target.loadFileAsString(), "the finished one");
    EXPECT_TRUE(temporaryFilesIn(dir).empty());
}

// SIGINT, SIGTERM or SIGHUP in the middle of a render end it as the signal does, with its temporary file
// gone and the file it was to replace as it was.
TEST_F(TzStripFiles, SignalsDuringARenderLeaveNoTemporaryFile)
{
    // Ten seconds at one sample a block renders for far longer than it takes to send the signal.
    constexpr int frames = 10 * 48000;
    // The data claim is 480000 frames * 8 bytes, which matches the 960000 interleaved samples
    // written.
    const auto input = wavBytes(floatTag, 2, 48000, 32, frames * 8, ramp(2 * frames));
    const auto in = dir.getChildFile("long.wav");
    ASSERT_TRUE(in.replaceWithData(input.getData(), input.getSize()));
    const auto out = dir.getChildFile("out.wav");
    const auto log = dir.getChildFile("log.txt");
    // "--block 1" processes one sample per block, which stretches the render out.
    const juce::StringArray args{TZSTRIP_EXE,           "render",  bundle(), in.getFullPathName(),
                                 out.getFullPathName(), "--block", "1",      "--quiet"};
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signal);
        // The target is given known contents before each signal so the check at the end can
        // compare them.
        ASSERT_TRUE(out.replaceWithText("the render before"));
        // The pointers stay valid only while args lives, which covers the whole spawn.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.toRawUTF8()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout goes to the log, and the next action points stderr at the same file,
        // so the log holds both.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // POSIX_SPAWN_SETSIGDEF resets the signal being tested to its default action in the child,
        // so nothing inherited from this process can leave it ignored.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so TZSTRIP_EXE has to be a usable path.
        const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ASSERT_EQ(spawned, 0);

        int status = 0;
        pid_t ended = 0;
        // Polls every 5 ms until a temporary file appears or the child exits. With WNOHANG,
        // waitpid returns 0 while the child still runs.
        while (temporaryFilesIn(dir).empty() && (ended = ::waitpid(pid, &status, WNOHANG)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A nonzero ended means the child had already exited and been reaped, so there would be
        // nothing left to signal.
        ASSERT_EQ(ended, 0) << "the render ended before its temporary file was seen: "
                            << log.loadFileAsString();
        ::kill(pid, signal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child must end by this very signal, not exit with a code, so both WIFSIGNALED and
        // WTERMSIG are checked.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << log.loadFileAsString();
        EXPECT_TRUE(temporaryFilesIn(dir).empty());
        EXPECT_EQ(out.loadFileAsString(), "the render before");
    }
}

// A stereo key is heard as the mean of its channels: a key silent on the left and loud on the right keys
// the gate as a mono key at half the level does, and unlike a silent one.
TEST_F(TzStripFiles, StereoKeyIsTheMeanOfItsChannels)
{
    // One second at 48 kHz.
    constexpr int length = 48000;
    juce::AudioBuffer<float> signal(1, length), stereoKey(2, length), meanKey(1, length),
        silentKey(1, length);
    silentKey.clear();
    stereoKey.clear();
    for (int i = 0; i < length; ++i)
    {
        signal.setSample(0, i, 0.3f * std::sin(0.13f * float(i)));
        // Only channel 1 carries the key, at 0.5, and clear() left channel 0 silent, so the mean
        // of the two is 0.25 times the sine, exactly meanKey.
        stereoKey.setSample(1, i, 0.5f * std::sin(0.02f * float(i)));
        meanKey.setSample(0, i, 0.25f * std::sin(0.02f * float(i)));
    }
    const auto in = writeWav("in.wav", signal);
    // Each call overwrites key.wav and runs to completion before the next one, so the three
    // renders never share a key file at the same time.
    const auto render = [&](const char* name, const juce::AudioBuffer<float>& key)
    {
        const auto out = path(name);
        const auto run = hosttesting::tzstrip({"render", bundle(), in, out, "--key", writeWav("key.wav", key),
                                               "--set", "gateMode=Gate", "--set", "gateKey=1", "--set",
                                               "gateRel=30", "--set", "gateRange=20"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return readWav(out);
    };
    const auto stereo = render("stereo.wav", stereoKey);
    // The stereo key and the mono mean key must give output within 1e-6 of each other.
    EXPECT_LE(hosttesting::largestDifference(stereo, render("mean.wav", meanKey)), 1e-6f);
    // The silent key must give clearly different output, showing the key is not simply ignored.
    EXPECT_GT(hosttesting::largestDifference(stereo, render("silent.wav", silentKey)), 1e-2f);
}

// The report's levels are over the finite samples, with the others counted: no finite sample gives null
// levels, silence -200 dB.
TEST_F(TzStripFiles, ReportCountsNonFiniteSamplesApart)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // 20 * log10(0.5) is about -6.02 dB.
    const double halfDb = 20.0 * std::log10(0.5);
    struct Input
    {
        const char* name;
        std::vector<float> samples;
        juce::var peakDb;
        juce::var rmsDb;
        int nonFinite;
    };
    // 40 NaNs plus one infinity make 41 non-finite samples. The remaining 59 samples are all 0.5,
    // so both peak and RMS come to -6.02 dB.
    std::vector<float> half(100, 0.5f);
    std::fill(half.begin(), half.begin() + 40, nan);
    half[50] = std::numeric_limits<float>::infinity();
    // An empty var stands for the null that the report gives when no sample is finite.
    const Input inputs[] = {{"all NaN", std::vector<float>(100, nan), juce::var(), juce::var(), 100},
                            {"partly NaN", half, halfDb, halfDb, 41},
                            {"silence", std::vector<float>(100, 0.0f), -200.0, -200.0, 0}};
    for (const auto& input : inputs)
    {
        SCOPED_TRACE(input.name);
        // 100 samples * 4 bytes = 400 data bytes, so this header matches its contents.
        const auto bytes = wavBytes(floatTag, 1, 48000, 32, 400, input.samples);
        const auto in = dir.getChildFile("in.wav");
        ASSERT_TRUE(in.replaceWithData(bytes.getData(), bytes.getSize()));
        const auto run = hosttesting::tzstrip({"render", bundle(), in.getFullPathName(), path("out.wav")});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto report = juce::JSON::parse(run.output);
        for (const auto& [field, expected] : {std::pair{"inPeakDb", input.peakDb}, {"inRmsDb", input.rmsDb}})
        {
            const auto value = report[field];
            // The void check comes first, so the null case is compared without trying to convert
            // null to a number.
            ASSERT_EQ(value.isVoid(), expected.isVoid()) << field << " " << run.output;
            if (!expected.isVoid())
            {
                EXPECT_NEAR(double(value), double(expected), 1e-3) << field;
            }
        }
        EXPECT_EQ(int(report["inNonFinite"]), input.nonFinite);
    }
}
