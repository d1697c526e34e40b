// What the SQLite and MariaDB data source classes answer alike: CheckError,
// GetRecords and the Query, QueryReport and Table shortcuts.
#pragma once

#include "runtime/class_builder.h"

namespace ts {

// The engine a dataset gets: a new object of the class function Report for a
// report dataset (which reads forward only), else of Engine, bound to it.
Item newRecordsFor(const char* engine, const char* reportEngine, Args args);

template <const char* Engine, const char* Report>
Item getRecords(const Item&, Args args) {
    return newRecordsFor(Engine, Report, args);
}

// Declares those methods on a data source class being built; getRecords is
// an instance of the template above.
void declareSqlSourceMethods(ClassBuilder& b, Method getRecords);

}  // namespace ts
