// The floating-point unit as the measurement needs it.
#pragma once

namespace measure {

// Round to nearest with a 64-bit significand, set explicitly at start rather
// than trusted to the environment. Exceptions stay masked: a trap would end the
// program, where the tuner is meant to keep going.
void SetMeasurementPrecision();

// The x87 control word now in force (for tests and diagnostics).
unsigned short FpuControlWord();

}  // namespace measure
