// A closed range of numbers that the kit's number controls keep their values in.
#pragma once

namespace kestrava {

struct ValueRange {
    float lower = 0;
    float upper = 0;

    // Raised to the lower bound first, then lowered to the upper one.
    float bound(float value) const {
        if (value < lower) value = lower;
        if (value > upper) value = upper;
        return value;
    }
};

} // namespace kestrava
