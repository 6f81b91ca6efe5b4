#pragma once

#include <algorithm>
#include <cmath>

namespace omvipccn
{

// The microphone input transformer's magnetics. The input voltage is integrated, with a slow leak, into the
// core's magnetising field H; the magnetisation M follows H through a Jiles-Atherton hysteresis model with a
// Langevin anhysteretic curve; the normalised magnetisation lowers the signal's gain slightly and
// asymmetrically as the core nears saturation. Because H integrates the input, low frequencies drive the core
// harder than high ones. All per-sample arithmetic is single precision.
struct PccnIron
{
    double leakHz = 3.0;      // leak corner of the field integrator, Hz
    double driveRate = 96.0;  // field per input unit per second
    float quadAmount = 0.18f; // m^2 gain term; prepare sets the working value 0.1
    float asymAmount = 0.04f; // m|m| gain term
    float Ms = 1.0f;          // saturation magnetisation
    float shapeA = 0.3f;      // Langevin shape a
    float alpha = 0.0016f;    // inter-domain coupling
    float pinK = 0.12f;       // pinning k
    float reversC = 0.45f;    // reversibility c
    float depth = 1.0f;       // overall depth of the gain modulation
    int rateMode = 1;         // 1: one step per host sample (the only mode in use)
    float leakCoef = static_cast<float>(6.28318530717958 * 3.0 / 48000.0);
    float driveCoef = static_cast<float>(96.0 / 48000.0);
    float H = 0.0f;
    float M = 0.0f;
    float Hprev = 0.0f;

    // Sets the integrator coefficients for the rate, the working parameter values and clears the core.
    void prepare(double sampleRate);

    // Demagnetises the core: clears H, M and Hprev.
    void clear()
    {
        H = 0.0f;
        M = 0.0f;
        Hprev = 0.0f;
    }

    // One sample through the transformer. A non-finite input drives the core like silence (the core keeps no
    // non-finite value) and comes out non-finite, for the owner's fallback.
    float step(float x)
    {
        // The core only ever sees finite drive: a NaN or infinite sample magnetises it like silence.
        const float drive = std::isfinite(x) ? x : 0.0f;

        // Field integrator with leak.
        H = H + driveCoef * drive - leakCoef * H;

        // Effective field and Langevin argument.
        const float he = H + alpha * M;
        // The reciprocal of the shape does not wait on the magnetisation, so the chain from one sample's M to
        // the next holds a multiplication here instead of a division.
        const float l = he * (1.0f / shapeA);
        const float dir = (H - Hprev >= 0.0f) ? 1.0f : -1.0f;

        // Anhysteretic magnetisation L(l) = coth l - 1/l and its slope over He, (1 - coth^2 l)/a + a/He^2.
        // Near the origin both closed forms subtract two terms of order 1/l (1/l^2 for the slope) that cancel
        // to O(l) (O(1)); in single precision that leaves rounding noise larger than the result itself for
        // |l| < ~0.01, so that region uses the Taylor series L(l) = l/3 - l^3/45 + 2 l^5/945 and
        // L'(l) = 1/3 - l^2/15 + 2 l^4/189 instead (truncation error below 1e-9 at |l| = 0.1, where the two
        // forms agree to float rounding).
        float man;
        float dMan;
        const float absL = std::fabs(l);
        if (absL < 1e-6f)
        {
            man = Ms * l / 3.0f;
            dMan = Ms / (3.0f * shapeA);
        }
        else if (absL < 0.1f)
        {
            // Each series as its two lower terms plus l^4 times the third, which the chain from M reaches in
            // fewer steps than the nested form.
            const float l2 = l * l;
            const float l4 = l2 * l2;
            man = Ms * l * ((1.0f / 3.0f - l2 * (1.0f / 45.0f)) + l4 * (2.0f / 945.0f));
            dMan = Ms / shapeA * ((1.0f / 3.0f - l2 * (1.0f / 15.0f)) + l4 * (2.0f / 189.0f));
        }
        else
        {
            const float coth = 1.0f / std::tanh(l);
            man = Ms * (coth - 1.0f / l);
            dMan = (1.0f - coth * coth) * Ms / shapeA + shapeA * Ms / (he * he);
        }

        // Pinning and coupling denominators, kept away from zero.
        float d = dir * pinK - alpha * (man - M);
        if (std::fabs(d) < 0.01f * pinK)
            d = (d >= 0.0f) ? 0.01f * pinK : -0.01f * pinK;
        float a = 1.0f - alpha * reversC * dMan;
        if (std::fabs(a) < 1e-6f)
            a = (a >= 0.0f) ? 1e-6f : -1e-6f;

        // Differential susceptibility; the magnetisation only moves with the field, never against it. Taken
        // over the one denominator d a, so that the chain waits on one division rather than two.
        const float s = (reversC * dMan * d + (1.0f - reversC) * (man - M)) / (d * a);
        M = std::clamp(M + (H - Hprev) * std::max(0.0f, s), -Ms, Ms);
        Hprev = H;

        // A finite but enormous drive can still overflow the integrator; demagnetise rather than keep
        // inf/NaN. (M is clamped to +-Ms, so the sum overflows only if one of the two is already non-finite.)
        if (!std::isfinite(H + M))
            clear();

        const float m = M / Ms;
        return x * (1.0f - quadAmount * depth * m * m + depth * asymAmount * m * std::fabs(m));
    }
};

} // namespace omvipccn
