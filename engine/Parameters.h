// The instrument's 49 parameters, one row each, in the order the host sees them. The processor's
// layout, its reading of the raw values by index and the editor's snapshot keys are all made from
// these rows, so an identifier, a range or a default is written down once.
#pragma once

#include <array>
#include <cmath>
#include <limits>

enum class ParameterKind
{
    number,       // a float in its own units
    toggle,       // a switch, on above 0.5
    choice,       // an index into its list of choices
    wholeNumber   // an integer between the ends of its range
};

struct ParameterRow
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float start, end, skew, def;
    const char* const* choices;   // for a choice: its names, as many as the range has steps
    int snapshotSlot;             // where the editor's "state" snapshot lists it, from 0
};

inline constexpr const char* delayDivisionChoices[] = { "1/16", "1/8", "1/8.", "1/4", "1/8T", "1/4T", "1/32", "1/32T", "1/16T",
                                                       "1/16.", "1/4.", "1/2T", "1/2", "1/2.", "1/1", "1/1T", "1/1." };
inline constexpr const char* saturatorModeChoices[] = { "Soft", "Tube", "Hard", "Fold", "Bits", "Rate" };

inline constexpr int numParameters = 49;

inline constexpr std::array<ParameterRow, numParameters> parameterRows { {
    { "attack",      "Attack",                ParameterKind::number,      0.001f,  2.0f,     0.3f,  0.002f,   nullptr,               0 },
    { "decay",       "Decay",                 ParameterKind::number,      0.005f,  4.0f,     0.3f,  0.35f,    nullptr,               1 },
    { "sustain",     "Sustain",               ParameterKind::number,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,               2 },
    { "release",     "Release",               ParameterKind::number,      0.005f,  6.0f,     0.3f,  0.22f,    nullptr,               3 },
    { "curveA",      "Attack Curve",          ParameterKind::number,      -1.0f,   1.0f,     1.0f,  0.0f,     nullptr,               4 },
    { "curveD",      "Decay Curve",           ParameterKind::number,      -1.0f,   1.0f,     1.0f,  0.0f,     nullptr,               5 },
    { "curveR",      "Release Curve",         ParameterKind::number,      -1.0f,   1.0f,     1.0f,  0.0f,     nullptr,               6 },
    { "adsrOn",      "Envelope On",           ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,               7 },
    { "mono",        "Mono",                  ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,               8 },
    { "legato",      "Legato",                ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,               9 },
    { "glideOn",     "Portamento On",         ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,              10 },
    { "glide",       "Glide",                 ParameterKind::number,      0.0f,    1.5f,     0.45f, 0.09f,    nullptr,              11 },
    { "fine",        "Fine Tune",             ParameterKind::number,      -100.0f, 100.0f,   1.0f,  0.0f,     nullptr,              12 },
    { "rootShift",   "Root Shift",            ParameterKind::number,      -24.0f,  24.0f,    1.0f,  0.0f,     nullptr,              13 },
    { "autoTrim",    "Auto Trim",             ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  1.0f,     nullptr,              15 },
    { "sampleStart", "Sample Start",          ParameterKind::number,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,              26 },
    { "sampleEnd",   "Sample End",            ParameterKind::number,      0.0f,    1.0f,     1.0f,  1.0f,     nullptr,              27 },
    { "fadeIn",      "Fade In",               ParameterKind::number,      0.0f,    5000.0f,  0.4f,  0.0f,     nullptr,              28 },
    { "fadeOut",     "Fade Out",              ParameterKind::number,      0.0f,    5000.0f,  0.4f,  0.0f,     nullptr,              29 },
    { "volume",      "Output",                ParameterKind::number,      0.0f,    1.0f,     1.0f,  0.8f,     nullptr,              14 },
    { "revOn",       "Reverb On",             ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,              16 },
    { "revRoom",     "Reverb Size",           ParameterKind::number,      0.0f,    1.0f,     1.0f,  0.4f,     nullptr,              17 },
    { "revAmt",      "Reverb Amount",         ParameterKind::number,      0.0f,    1.0f,     1.0f,  0.35f,    nullptr,              18 },
    { "dlyOn",       "Delay On",              ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,              19 },
    { "dlySync",     "Delay Sync",            ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  1.0f,     nullptr,              20 },
    { "dlyDiv",      "Delay Division",        ParameterKind::choice,      0.0f,    16.0f,    1.0f,  1.0f,     delayDivisionChoices, 21 },
    { "dlyMs",       "Delay Time",            ParameterKind::number,      10.0f,   2000.0f,  0.6f,  250.0f,   nullptr,              22 },
    { "dlyPing",     "Ping-Pong",             ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,              23 },
    { "dlyFb",       "Delay Feedback",        ParameterKind::number,      0.0f,    0.9f,     1.0f,  0.35f,    nullptr,              24 },
    { "dlyAmt",      "Delay Amount",          ParameterKind::number,      0.0f,    1.0f,     1.0f,  0.3f,     nullptr,              25 },
    { "dlySpread",   "Ping-Pong Spread",      ParameterKind::number,      0.0f,    1.0f,     1.0f,  1.0f,     nullptr,              30 },
    { "satOn",       "Saturation On",         ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,              33 },
    { "satDrive",    "Saturation Drive",      ParameterKind::number,      0.0f,    1.0f,     1.0f,  0.35f,    nullptr,              34 },
    { "satMatch",    "Saturation Match",      ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  1.0f,     nullptr,              35 },
    { "satMode",     "Saturation Mode",       ParameterKind::choice,      0.0f,    5.0f,     1.0f,  0.0f,     saturatorModeChoices, 36 },
    { "fxOrder",     "Effect Order",          ParameterKind::wholeNumber, 0.0f,    23.0f,    1.0f,  12.0f,    nullptr,              37 },
    { "revLo",       "Reverb Low Cut",        ParameterKind::number,      20.0f,   1000.0f,  0.35f, 20.0f,    nullptr,              38 },
    { "revHi",       "Reverb High Cut",       ParameterKind::number,      1000.0f, 20000.0f, 0.35f, 20000.0f, nullptr,              39 },
    { "fltOn",       "Filter On",             ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,              40 },
    { "fltHp",       "Filter Low Cut",        ParameterKind::number,      20.0f,   2000.0f,  0.3f,  20.0f,    nullptr,              41 },
    { "fltLp",       "Filter High Cut",       ParameterKind::number,      1000.0f, 20000.0f, 0.3f,  20000.0f, nullptr,              42 },
    { "fltHpS",      "Filter Low Cut Slope",  ParameterKind::wholeNumber, 0.0f,    2.0f,     1.0f,  1.0f,     nullptr,              43 },
    { "fltLpS",      "Filter High Cut Slope", ParameterKind::wholeNumber, 0.0f,    2.0f,     1.0f,  1.0f,     nullptr,              44 },
    { "fltMF",       "Filter Mid Freq",       ParameterKind::number,      150.0f,  8000.0f,  0.4f,  1000.0f,  nullptr,              45 },
    { "fltMG",       "Filter Mid Gain",       ParameterKind::number,      -12.0f,  12.0f,    1.0f,  0.0f,     nullptr,              46 },
    { "fltMQ",       "Filter Mid Width",      ParameterKind::number,      0.3f,    4.0f,     0.6f,  0.9f,     nullptr,              47 },
    { "autoTune",    "Auto Tune",             ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  1.0f,     nullptr,              48 },
    { "foldRoot",    "Root In Octave 4",      ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  1.0f,     nullptr,              31 },
    { "stdNames",    "Standard Octave Names", ParameterKind::toggle,      0.0f,    1.0f,     1.0f,  0.0f,     nullptr,              32 },
} };

namespace parametertable
{
constexpr bool sameId (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}
} // namespace parametertable

// The row of a parameter ID. Used where the ID is a constant, so that a misspelt ID fails to
// compile rather than read the wrong value.
constexpr int parameterIndex (const char* id)
{
    for (int i = 0; i < numParameters; ++i)
        if (parametertable::sameId (parameterRows[(size_t) i].id, id))
            return i;
    throw "no parameter has this ID";
}

// The rows in the order the page expects them in the editor's snapshot.
constexpr std::array<const ParameterRow*, numParameters> snapshotParameterRows()
{
    std::array<const ParameterRow*, numParameters> rows {};
    for (const auto& row : parameterRows)
        rows[(size_t) row.snapshotSlot] = &row;
    return rows;
}

// A raw value as the instrument uses it. The framework passes a host's value on unchecked and its
// conversions keep NaN, so NaN stands for the parameter's default and an infinity for the nearer
// end of its range: neither the sound nor the page ever sees a value that is not a number.
inline float usableValue (const ParameterRow& row, float v) noexcept
{
    if (std::abs (v) <= std::numeric_limits<float>::max())
        return v;
    return std::isnan (v) ? row.def : (v > 0.0f ? row.end : row.start);
}

namespace parametertable
{
constexpr bool isWellFormed()
{
    std::array<bool, numParameters> slotTaken {};
    for (const auto& row : parameterRows)
    {
        if (row.snapshotSlot < 0 || row.snapshotSlot >= numParameters || slotTaken[(size_t) row.snapshotSlot])
            return false;
        slotTaken[(size_t) row.snapshotSlot] = true;
        if (! (row.start <= row.def && row.def <= row.end))
            return false;
    }
    return sizeof (delayDivisionChoices) / sizeof (*delayDivisionChoices) == (size_t) parameterRows[(size_t) parameterIndex ("dlyDiv")].end + 1
        && sizeof (saturatorModeChoices) / sizeof (*saturatorModeChoices) == (size_t) parameterRows[(size_t) parameterIndex ("satMode")].end + 1;
}
static_assert (isWellFormed(), "each row has a default in its range and its own snapshot slot; each choice all its names");
} // namespace parametertable
