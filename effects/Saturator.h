// Saturation stage: six voicings with one drive, a DC blocker, optional loudness matching and a
// smooth on/off mix. Processes two channels in place.
#pragma once

// The six voicings, numbered as the mode parameter's choices; any other number plays as soft.
enum class SaturatorMode
{
    soft = 0,
    tube,
    hard,
    fold,
    bits,
    rate
};

class Saturator
{
public:
    void prepare (float rate);
    void process (float* left, float* right, int n, bool on, float driveSetting, SaturatorMode mode, bool match);

    float sampleRate = 44100.0f;
    float dcLeft = 0.0f, dcRight = 0.0f;
    float mix = 0.0f;
    float drive = 0.0f;
    float dryPower = 0.0f, wetPower = 0.0f;
    float matchGain = 1.0f;
    // The "Rate" voicing's sample-and-hold; left as it is by prepare.
    float heldLeft = 0.0f, heldRight = 0.0f;
    float holdCount = 0.0f;
    float holdPeriod = 1.0f;

private:
    template <SaturatorMode mode>
    void run (float* left, float* right, int n, bool on, float driveTarget, bool match, float cD, float cP);
};
