// Bakes the op-amp curves (19 V and 16 V rails) and the VCA curve family with the circuit simulator and
// writes them as a C++ source of constant tables (the definitions for circuit/CompiledCurves.h). Every
// number is written as a hexadecimal floating-point literal, so the compiled-in tables are the baked ones
// to the last bit. Run by the build; the three bakes run side by side.
//
//   tz_bake_curves OUTPUT.cpp

#include "circuit/NE5534Curve.h"
#include "circuit/VcaCurve.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace
{

std::string literal(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// A table must hold only finite numbers: anything else has no literal and would mean a broken bake.
bool writeTable(std::ofstream& out, const std::string& name, const std::vector<double>& table)
{
    out << "const double " << name << "[" << table.size() << "] = {";
    for (std::size_t k = 0; k < table.size(); ++k)
    {
        if (!std::isfinite(table[k]))
        {
            std::fprintf(stderr, "tz_bake_curves: %s[%zu] is not finite\n", name.c_str(), k);
            return false;
        }
        out << (k % 4 == 0 ? "\n    " : " ") << literal(table[k]) << ',';
    }
    out << "};\n\n";
    return true;
}

// The initialiser of a Curve: range, spacing and the two tables written before it under the given name.
std::string curveInitialiser(const std::string& name, double range, double delta)
{
    return "{" + literal(range) + ", " + literal(delta) + ", " + name + "Deviation, " + name + "Integral}";
}

bool writeSource(const std::string& path, const omvipccn::NE5534Curve& rail19,
                 const omvipccn::NE5534Curve& rail16, const omvipccn::VcaCurve& vca)
{
    std::ofstream out(path, std::ios::trunc);
    out << "// Written by tz_bake_curves while building: the circuit simulator's curves as constant "
           "tables.\n\n"
        << "#include \"circuit/CompiledCurves.h\"\n\n"
        << "namespace omvipccn::compiledcurves\n{\n\nnamespace\n{\n\n";
    bool ok = writeTable(out, "opAmp19Deviation", rail19.deviation) &&
              writeTable(out, "opAmp19Integral", rail19.integral) &&
              writeTable(out, "opAmp16Deviation", rail16.deviation) &&
              writeTable(out, "opAmp16Integral", rail16.integral);
    for (std::size_t t = 0; ok && t < vca.deviation.size(); ++t)
        ok = writeTable(out, "vca" + std::to_string(t) + "Deviation", vca.deviation[t]) &&
             writeTable(out, "vca" + std::to_string(t) + "Integral", vca.integral[t]);

    out << "} // namespace\n\n"
        << "const Curve opAmp19" << curveInitialiser("opAmp19", rail19.range, rail19.delta) << ";\n"
        << "const Curve opAmp16" << curveInitialiser("opAmp16", rail16.range, rail16.delta) << ";\n"
        << "const std::array<Curve, 6> vca = {{";
    for (std::size_t t = 0; t < vca.deviation.size(); ++t)
        out << "\n    " << curveInitialiser("vca" + std::to_string(t), vca.range, vca.delta) << ',';
    out << "}};\nconst std::array<double, 6> vcaGainPoints = {";
    for (std::size_t t = 0; t < vca.gainPoints.size(); ++t)
        out << (t == 0 ? "" : ", ") << literal(vca.gainPoints[t]);
    out << "};\n\n} // namespace omvipccn::compiledcurves\n";
    out.close();
    return ok && !out.fail();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: tz_bake_curves OUTPUT.cpp\n");
        return 2;
    }

    omvipccn::NE5534Curve rail19, rail16;
    omvipccn::VcaCurve vca;
    auto vcaBake = std::async(std::launch::async, [&] { vca.bake(); });
    auto rail16Bake = std::async(std::launch::async, [&] { rail16.bake(16.0); });
    rail19.bake(19.0);
    rail16Bake.get();
    vcaBake.get();

    // Written beside the target and renamed over it, so that a failed run leaves no half-written source.
    const std::string target = argv[1];
    const std::string partial = target + ".partial";
    if (!writeSource(partial, rail19, rail16, vca) || std::rename(partial.c_str(), target.c_str()) != 0)
    {
        std::fprintf(stderr, "tz_bake_curves: cannot write %s\n", target.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
