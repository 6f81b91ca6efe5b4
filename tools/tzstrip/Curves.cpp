/*
 * Writes CSV tables of the shared circuit curves into a folder: one for the op-amp curve at each
 * of two rail values (19 and 16), and one per gain point of the VCA curve. Each table goes through
 * writeTable, which builds the text in memory and hands it to writeFileSafely.
 */
#include "Commands.h"
#include "HostedPlugin.h"
#include "SafeWrite.h"

#include "circuit/NE5534Curve.h"
#include "circuit/VcaCurve.h"

#include <iostream>
#include <vector>

namespace tzstrip
{
namespace
{
// One row per table entry: the entry's input, its deviation (output minus input) and the running integral.
void writeTable(const juce::File& file, double range, double delta, const std::vector<double>& deviation,
                const std::vector<double>& integral)
{
    juce::String text;
    // Reserves about 64 bytes per row, roughly three full-precision numbers with separators.
    text.preallocateBytes(deviation.size() * 64);
    text << "input,deviation,integral\n";
    // %.17g prints enough digits for each double to read back exactly.
    const auto number = [](double v) { return juce::String::formatted("%.17g", v); };
    // Row k's input is k * delta - range, so row 0 is -range; integral must have at least as many
    // entries as deviation.
    for (size_t k = 0; k < deviation.size(); ++k)
        text << number(static_cast<double>(k) * delta - range) << ',' << number(deviation[k]) << ','
             << number(integral[k]) << '\n';
    writeFileSafely(file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

int runCurves(const juce::StringArray& args)
{
    if (args.size() != 1)
        throw CommandError("usage: tzstrip curves DIR");
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
    if (!dir.createDirectory())
        throw CommandError("cannot create the folder " + dir.getFullPathName().toStdString());

    for (const int rail : {19, 16})
    {
        const auto& curve = omvipccn::sharedNE5534Curve(rail);
        writeTable(dir.getChildFile("opamp_" + juce::String(rail) + ".csv"), curve.range, curve.delta,
                   curve.deviation, curve.integral);
    }
    const auto& vca = omvipccn::sharedVcaCurve();
    // Each VCA file is named after its gain point rounded to the nearest integer.
    for (int t = 0; t < omvipccn::VcaCurve::numPoints; ++t)
        writeTable(
            dir.getChildFile("vca_" + juce::String(juce::roundToInt(vca.gainPoints[size_t(t)])) + ".csv"),
            vca.range, vca.delta, vca.deviation[size_t(t)], vca.integral[size_t(t)]);
    std::cout << "Curves written to " << dir.getFullPathName() << std::endl;
    return 0;
}

} // namespace tzstrip
