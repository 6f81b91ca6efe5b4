#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace omvitz
{

// The editor's per-user choices, shared by every editor of the process: a properties file "Ondrel
// Channel.settings" in the folder "OMVI Audio" of the home folder, kept as every settings file of ours is
// (LockedSettingsFile): read on first use and again whenever the home folder moves, every change saved at
// once after reading the file afresh under a lock shared with other processes, content that cannot be read
// as settings set aside as ".unreadable", and a file that cannot be opened left untouched while the choices
// hold in memory. Message thread only.
class EditorSettings
{
public:
    static constexpr float minScale = 1.0f;
    static constexpr float maxScale = 2.0f;
    static constexpr int meterSourceCount = 4;

    // Where the settings of the current home folder live.
    static juce::File file();

    // 0 output peak, 1 output RMS, 2 input peak, 3 input RMS; default 0.
    static int meterSource();
    // Whether the dB readout above the output meter is shown; default false.
    static bool showMeterValue();
    // The window scale an editor opens with unless the host state carries the user's size; default 1.0.
    static float defaultScale();

    static void setMeterSource(int source); // clamped to 0..3
    static void setShowMeterValue(bool show);
    static void setDefaultScale(float scale); // clamped as clampScale

    // A scale within minScale..maxScale; one that is not finite reads as minScale.
    static float clampScale(float scale);

    // The lock every process takes around reading, changing and saving the file: a file of this name in
    // /var/tmp (or /tmp), locked with fcntl.
    static constexpr const char* writersLockName = "OMVI Audio Ondrel Channel settings";

private:
    static double storedOr(const juce::String& key, double fallback);
    static void write(const juce::String& key, const juce::var& value);
};

} // namespace omvitz
