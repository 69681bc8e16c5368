// Three-band tone filter: low cut, mid bell and high cut.
#pragma once

class ToneFilter
{
public:
    struct Params
    {
        float fltHp = 20.0f;      // low-cut corner, Hz
        float fltLp = 20000.0f;   // high-cut corner, Hz
        int fltHpS = 1;           // low-cut slope: 0 = 6, 1 = 12, 2 = 24 dB per octave
        int fltLpS = 1;           // high-cut slope, same code
        float fltMF = 1000.0f;    // bell centre, Hz
        float fltMG = 0.0f;       // bell gain, dB
        float fltMQ = 0.9f;       // bell width as Q
    };
};
