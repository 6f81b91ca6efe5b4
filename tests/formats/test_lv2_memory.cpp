// A render through the LV2 holds the same memory whatever the length of the file, as the VST3 does.
#include "FormatTesting.h"

#include <cmath>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace formats;

namespace
{
constexpr double rate = 48000.0;
constexpr long largestGrowthKb = 4 * 1024;

struct Lv2Memory : ScratchFolder
{
    // A quiet stereo tone of the given length.
    juce::String writeTone(const char* name, int seconds) const
    {
        juce::AudioBuffer<float> audio(2, seconds * static_cast<int>(rate));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                audio.setSample(channel, i, 0.3f * std::sin(0.0576f * float(i % 48000)));
        return writeWav(name, audio, rate);
    }

    // The peak resident memory of one tzstrip render, in kilobytes, as the kernel counted it for the child;
    // -1 when the render failed.
    long peakKbOfRender(const juce::String& input) const
    {
        const std::vector<std::string> args{TZSTRIP_EXE,
                                            "render",
                                            juce::File(TZ_LV2_BUNDLE).getFullPathName().toStdString(),
                                            input.toStdString(),
                                            path("out.wav").toStdString(),
                                            "--quiet"};
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const auto report = path("report.txt").toStdString();
        const pid_t child = fork();
        if (child == 0)
        {
            const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage = {};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return -1;
        return usage.ru_maxrss;
    }
};
} // namespace

// JUCE's LV2 host queues the plug-in's meter messages for a UI; a render must not keep them all.
TEST_F(Lv2Memory, PeakMemoryDoesNotGrowWithTheRenderLength)
{
    const auto shortPeak = peakKbOfRender(writeTone("short.wav", 20));
    const auto longPeak = peakKbOfRender(writeTone("long.wav", 180));
    ASSERT_GT(shortPeak, 0) << juce::File(path("report.txt")).loadFileAsString();
    ASSERT_GT(longPeak, 0) << juce::File(path("report.txt")).loadFileAsString();
    EXPECT_LT(std::abs(longPeak - shortPeak), largestGrowthKb)
        << shortPeak << " kB for 20 s, " << longPeak << " kB for 3 min";
}
