#pragma once

#include <limits>

namespace omvitz
{

// Takes a strip's output through silence while its processing changes under it: a raised-cosine fade out,
// the change, a wait while the new path fills, and a raised-cosine fade back in. While steady it leaves the
// samples alone.
class ModeFade
{
public:
    // Starts a fade: `ramp` samples each way, `fill` samples of silence between them.
    void start(int ramp, int fill);
    void stop() { step = Step::steady; }
    bool steady() const { return step == Step::steady; }

    // Samples until the next step; any number while steady.
    int samplesLeft() const { return steady() ? std::numeric_limits<int>::max() : length() - position; }

    // The gains of the next n samples (at most samplesLeft()) onto x. True when they end the fade out: the
    // moment for the change.
    bool apply(float* x, int n);

private:
    enum class Step
    {
        steady,
        out,
        fill,
        in
    };
    int length() const { return step == Step::fill ? fillLength : rampLength; }
    float gain(int i) const;

    Step step = Step::steady;
    int position = 0;
    int rampLength = 1, fillLength = 0;
};

} // namespace omvitz
