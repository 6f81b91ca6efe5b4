#pragma once

// Whether the paths built for AVX2 run: chosen once at run time from what the processor offers; elsewhere
// generic x86-64 paths do the same work, with the same results, in narrower lanes. Tests turn the wide paths
// off to run the generic ones on a machine that has AVX2.
namespace omvitz::widelanes
{

bool available();
bool inUse();
void allow(bool allowed);

} // namespace omvitz::widelanes
