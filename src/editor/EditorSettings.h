#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace omvitz
{

// The editor's per-user choices, shared by every editor of the process: a properties file "Ondrel
// Channel.settings" in the folder "OMVI Audio" of the home folder. The file is read on first use and again
// whenever the home folder moves. Message thread only.
class EditorSettings
{
public:
    static constexpr float minScale = 1.0f;
    static constexpr float maxScale = 2.0f;
    static constexpr int meterSourceCount = 4;

    // The settings file, created on first use and kept for the rest of the process.
    static juce::PropertiesFile& file();

    // 0 output peak, 1 output RMS, 2 input peak, 3 input RMS; default 0.
    static int meterSource();
    // Whether the dB readout above the output meter is shown; default false.
    static bool showMeterValue();
    // The window scale an editor opens with unless the host state carries the user's size; default 1.0.
    static float defaultScale();

    // A scale within minScale..maxScale; one that is not finite reads as minScale.
    static float clampScale(float scale);
};

} // namespace omvitz
