// The framework's public data source classes as application code creates
// them by name: TDataSource over the data source base, TDbfDataSource over
// the DBF data source.
#include "runtime/class_builder.h"

namespace ts {

namespace {

Class* buildTDataSource() { return ClassBuilder("TDataSource", {"ZDataSource"}).create(); }
Class* buildTDbfDataSource() { return ClassBuilder("TDbfDataSource", {"ZDbfDataSource"}).create(); }

}  // namespace

TS_CLASS_FUNCTION(TDATASOURCE, buildTDataSource);
TS_CLASS_FUNCTION(TDBFDATASOURCE, buildTDbfDataSource);

}  // namespace ts
