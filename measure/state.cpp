#include "measure/state.h"

namespace measure {

NoteTables Tables;
SelectionState Selection;
Reading Measurement;

}  // namespace measure
