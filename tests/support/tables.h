// The measurement's fixed tables, built once per test program, with the
// floating-point unit set as the tuner sets it at start.
#pragma once

#include <memory>

#include "measure/fpu.h"
#include "measure/note_table.h"

namespace testsupport {

inline const measure::NoteTables& BuiltTables() {
    static const std::unique_ptr<measure::NoteTables> tables = [] {
        measure::SetMeasurementPrecision();
        auto t = std::make_unique<measure::NoteTables>();
        measure::BuildNoteTable(*t);
        measure::BuildAutoReferences(*t);
        return t;
    }();
    return *tables;
}

}  // namespace testsupport
