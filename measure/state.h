// The measurement's module-level state: one instance of each, alive for the
// whole run, as the window works on it.
#pragma once

#include "measure/note_table.h"
#include "measure/reading.h"
#include "measure/selection.h"

namespace measure {

extern NoteTables Tables;
extern SelectionState Selection;
extern Reading Measurement;

}  // namespace measure
