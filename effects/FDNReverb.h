// Reverb stage: an eight-line feedback delay network with modulated line lengths, fed through a
// predelay and two allpass diffuser chains, with a low and high cut on the wet signal.
#pragma once

#include <vector>

class FDNReverb
{
public:
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;

    // A circular line read at a fractional distance behind its write position.
    struct ModDelay
    {
        std::vector<float> buffer;
        int writeIndex = 0;
    };

    // A circular buffer with one index: the allpass diffusers and the predelay.
    struct Ring
    {
        std::vector<float> buffer;
        int index = 0;
    };

    FDNReverb();

    void prepare (double rate);
    void reset();
    void process (float* left, float* right, int n, float size, float amount, bool on, float lowCut, float highCut);

    float sampleRate = 44100.0f;
    ModDelay lines[numLines];
    float baseLength[numLines];
    float length[numLines];
    float dampState[numLines];
    Ring diffuserA[numDiffusers];
    Ring diffuserB[numDiffusers];
    Ring predelay;
    float lowCutA[2] = {}, lowCutB[2] = {};
    float highCutA[2] = {}, highCutB[2] = {};
    float lfoPhase = 0.0f;
    float wet = 0.0f;

private:
    // Line gains only change while a length glides; each is kept with the length and the
    // decay term it was computed from and recomputed only when either moves.
    float gainLength[numLines];
    float gainDenominator = -1.0f;
    float gain[numLines];

    // Each line's modulation advances by a fixed angle per sample at a given rate.
    float modStepCos[numLines];
    float modStepSin[numLines];

    void forgetGains();
    void setModulationSteps();
};
