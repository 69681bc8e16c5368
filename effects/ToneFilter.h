// Three-band tone filter: low cut, mid bell and high cut.
// Each band switches itself out at a neutral setting; the whole stage fades in and out with its switch.
#pragma once

// The slope of a cut. The numbers are the slope parameters' values; any other number gets one
// section of the fourth-order design.
enum class FilterSlope
{
    sixDb = 0,
    twelveDb,
    twentyFourDb
};

class ToneFilter
{
public:
    struct Params
    {
        float fltHp = 20.0f;      // low-cut corner, Hz
        float fltLp = 20000.0f;   // high-cut corner, Hz
        FilterSlope fltHpS = FilterSlope::twelveDb;
        FilterSlope fltLpS = FilterSlope::twelveDb;
        float fltMF = 1000.0f;    // bell centre, Hz
        float fltMG = 0.0f;       // bell gain, dB
        float fltMQ = 0.9f;       // bell width as Q
    };

    // One section in transposed direct form II; a0 is divided out.
    struct Biquad
    {
        bool active = false;
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float z1 = 0.0f, z2 = 0.0f;
    };

    static constexpr int sectionsPerChannel = 5;   // low cut 1, low cut 2, bell, high cut 1, high cut 2

    void prepare (float rate);
    void setup (const Params& p);
    void process (float* left, float* right, int n, bool on, const Params& p);

    float sampleRate = 44100.0f;
    float mix = 0.0f;
    Biquad leftSections[sectionsPerChannel];
    Biquad rightSections[sectionsPerChannel];

private:
    // The design depends only on the settings and the rate, so an unchanged setting keeps the
    // coefficients (and the cleared states) of the last design.
    Params designed;
    bool hasDesign = false;

    float angleOf (float hz) const;
};
