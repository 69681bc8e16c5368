// The 49 parameters as a host must see them, in host order: shared by the processor tests and the
// test that loads the built VST3 through a real host.
#pragma once

// Each row is checked against the parameter at the same index in the processor's list, so the
// rows' order must be the host order and a row moved here must move there too; the State tests
// also walk this array to read every raw value in that order.
struct ParamRow
{
    // Compared exactly with getParameterID, and used as the key for rawParam, setParam and the
    // strcmp lookups in the tests.
    const char* id;
    const char* name;
    // The processor test expects AudioParameterInt for any letter other than f, b and c.
    char type;   // f float, b switch, c choice, i whole number
    // start, end and skew are compared with the parameter's NormalisableRange; def is in the
    // parameter's own units, so the test turns the host's 0-to-1 default back into them before
    // comparing: attack's 0.002 is about 0.102 once normalised with skew 0.3.
    float start, end, skew, def;
};

// The 49 parameters in host order.
inline const ParamRow paramTable[] = {
    { "attack", "Attack", 'f', 0.001f, 2, 0.3f, 0.002f },
    { "decay", "Decay", 'f', 0.005f, 4, 0.3f, 0.35f },
    { "sustain", "Sustain", 'f', 0, 1, 1, 0 },
    { "release", "Release", 'f', 0.005f, 6, 0.3f, 0.22f },
    { "curveA", "Attack Curve", 'f', -1, 1, 1, 0 },
    { "curveD", "Decay Curve", 'f', -1, 1, 1, 0 },
    { "curveR", "Release Curve", 'f', -1, 1, 1, 0 },
    { "adsrOn", "Envelope On", 'b', 0, 1, 1, 0 },
    { "mono", "Mono", 'b', 0, 1, 1, 0 },
    { "legato", "Legato", 'b', 0, 1, 1, 0 },
    { "glideOn", "Portamento On", 'b', 0, 1, 1, 0 },
    { "glide", "Glide", 'f', 0, 1.5f, 0.45f, 0.09f },
    { "fine", "Fine Tune", 'f', -100, 100, 1, 0 },
    { "rootShift", "Root Shift", 'f', -24, 24, 1, 0 },
    { "autoTrim", "Auto Trim", 'b', 0, 1, 1, 1 },
    { "sampleStart", "Sample Start", 'f', 0, 1, 1, 0 },
    { "sampleEnd", "Sample End", 'f', 0, 1, 1, 1 },
    { "fadeIn", "Fade In", 'f', 0, 5000, 0.4f, 0 },
    { "fadeOut", "Fade Out", 'f', 0, 5000, 0.4f, 0 },
    { "volume", "Output", 'f', 0, 1, 1, 0.8f },
    { "revOn", "Reverb On", 'b', 0, 1, 1, 0 },
    { "revRoom", "Reverb Size", 'f', 0, 1, 1, 0.4f },
    { "revAmt", "Reverb Amount", 'f', 0, 1, 1, 0.35f },
    { "dlyOn", "Delay On", 'b', 0, 1, 1, 0 },
    { "dlySync", "Delay Sync", 'b', 0, 1, 1, 1 },
    { "dlyDiv", "Delay Division", 'c', 0, 16, 1, 1 },
    { "dlyMs", "Delay Time", 'f', 10, 2000, 0.6f, 250 },
    { "dlyPing", "Ping-Pong", 'b', 0, 1, 1, 0 },
    { "dlyFb", "Delay Feedback", 'f', 0, 0.9f, 1, 0.35f },
    { "dlyAmt", "Delay Amount", 'f', 0, 1, 1, 0.3f },
    { "dlySpread", "Ping-Pong Spread", 'f', 0, 1, 1, 1 },
    { "satOn", "Saturation On", 'b', 0, 1, 1, 0 },
    { "satDrive", "Saturation Drive", 'f', 0, 1, 1, 0.35f },
    { "satMatch", "Saturation Match", 'b', 0, 1, 1, 1 },
    { "satMode", "Saturation Mode", 'c', 0, 5, 1, 0 },
    { "fxOrder", "Effect Order", 'i', 0, 23, 1, 12 },
    { "revLo", "Reverb Low Cut", 'f', 20, 1000, 0.35f, 20 },
    { "revHi", "Reverb High Cut", 'f', 1000, 20000, 0.35f, 20000 },
    { "fltOn", "Filter On", 'b', 0, 1, 1, 0 },
    { "fltHp", "Filter Low Cut", 'f', 20, 2000, 0.3f, 20 },
    { "fltLp", "Filter High Cut", 'f', 1000, 20000, 0.3f, 20000 },
    { "fltHpS", "Filter Low Cut Slope", 'i', 0, 2, 1, 1 },
    { "fltLpS", "Filter High Cut Slope", 'i', 0, 2, 1, 1 },
    { "fltMF", "Filter Mid Freq", 'f', 150, 8000, 0.4f, 1000 },
    { "fltMG", "Filter Mid Gain", 'f', -12, 12, 1, 0 },
    { "fltMQ", "Filter Mid Width", 'f', 0.3f, 4, 0.6f, 0.9f },
    { "autoTune", "Auto Tune", 'b', 0, 1, 1, 1 },
    { "foldRoot", "Root In Octave 4", 'b', 0, 1, 1, 1 },
    { "stdNames", "Standard Octave Names", 'b', 0, 1, 1, 0 },
};
