// TDataSource, the framework's public data source class: the data source base
// as application code creates it by name.
#include "runtime/class_builder.h"

namespace ts {

namespace {

Class* buildTDataSource() { return ClassBuilder("TDataSource", {"ZDataSource"}).create(); }

}  // namespace

TS_CLASS_FUNCTION(TDATASOURCE, buildTDataSource);

}  // namespace ts
