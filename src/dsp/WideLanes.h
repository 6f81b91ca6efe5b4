#pragma once

// Whether the four-lane paths run as AVX2 code, chosen once at run time from what the processor offers;
// elsewhere the same paths run as generic x86-64 code, with the same results. Tests turn the wide code off
// to run the generic code on a machine that has AVX2.
namespace omvitz::widelanes
{

bool available();
bool inUse();
void allow(bool allowed);

} // namespace omvitz::widelanes
