// tz_resgen OUTDIR: draws the knob bitmaps and the maker's logo that the plug-in embeds, as PNG files.
#include "KnobPainter.h"
#include "LogoPainter.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
struct KnobColour
{
    const char* fileName;
    juce::uint32 cap;
};

// Each entry becomes one PNG named by fileName, its knob painted with the ARGB cap colour given as
// a 32-bit value.
constexpr KnobColour knobColours[] = {
    {"knob_red.png", 0xffbf2429},   {"knob_green.png", 0xff1f7d45}, {"knob_blue.png", 0xff2256a8},
    {"knob_brown.png", 0xff6b4024}, {"knob_black.png", 0xff1e1f21},
};

bool writePng(const juce::File& file, const juce::Image& image)
{
    // A FileOutputStream opened on an existing file appends to it, so any earlier image is deleted
    // first to leave only the new bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: tz_resgen OUTDIR\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInit;
    // A relative OUTDIR resolves against the working directory, while an absolute one is taken as
    // it is.
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    dir.createDirectory();

    bool ok = writePng(dir.getChildFile("omvi_logo.png"), resgen::paintLogo());
    for (const auto& knob : knobColours)
        ok = writePng(dir.getChildFile(knob.fileName), resgen::paintKnob(juce::Colour(knob.cap))) && ok;
    if (!ok)
        std::cerr << "tz_resgen: cannot write the images into " << dir.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
