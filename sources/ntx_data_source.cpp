// ZNtxDataSource: the DBF data source fixed to the DBFNTX driver (DBT memo
// files, NTX index files).
#include "runtime/block.h"
#include "runtime/class_builder.h"

namespace ts {

namespace {

Class* buildZNtxDataSource() {
    ClassBuilder b("ZNtxDataSource", {"TDbfDataSource"});
    b.property("cDriver", "DBFNTX", kScopeExported).valueClass("C").readOnly();
    b.inlineMethod("DefIdxExtension", makeBlock([ext = Item("ntx")](NativeBlock&, Args) { return ext; }));
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZNTXDATASOURCE, buildZNtxDataSource);

}  // namespace ts
