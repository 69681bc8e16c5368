// The effects chain: delay, reverb, saturator and tone filter, in place, in the chosen order.
#pragma once

#include "engine/EngineRecords.h"

class TavrinFX
{
public:
    void prepare (double, int) {}
    void process (float*, float*, int, const FXParams&) {}
};
