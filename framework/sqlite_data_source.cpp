// ZSQLiteDataSource and its public class TSQLiteDataSource: a data source
// over one SQLite database file. The connection's work is done by the native
// methods of sql/sqlite_native; this class holds the members they use, reports
// the errors they store, and hands datasets their record engines and query
// datasets, created by class name.
#include "framework/sql_source_methods.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "sql/sqlite_native.h"

namespace ts {

namespace {

// SQLite needs no block size of its own; half of it is the chunk a binary
// parameter would be sent in.
Item getBlockSize(const Item&, Args) { return Item::integer(131072); }

// SQLite keeps a backslash in a literal as it stands, so the base rule, which
// doubles it for servers that read it as an escape, would store two. The body
// is STRSQLITE's: apostrophes doubled, a NUL byte joined in as char(0).
Item sqlQuote(const Item&, Args args) { return callFunction("STRSQLITE", {args[0]}); }

constexpr char kEngine[] = "TSQLITERECORDS";
constexpr char kReportEngine[] = "ZSQLITERECORDSREPORT";

Class* buildZSQLiteDataSource() {
    ClassBuilder b("ZSQLiteDataSource", {"TDataSource"});
    b.property("cPassword", "").valueClass("C").setter("SetPassword");
    b.property("lDateAsString", false).valueClass("L");
    b.property("lReadToCache", false).valueClass("L");
    b.property("lDoubleQuotes", false).valueClass("L");
    b.property("lAllowProcessMessages", false).valueClass("L");
    b.property("lUtfToAnsi", false).valueClass("L");
    b.data("Handle", 0);
    b.data("nLastError", 0);
    b.data("cLastError", "");
    b.data("nAffectedRows", 0);
    declareSqliteMethods(b);
    b.method("GetBlockSize", &getBlockSize);
    b.method("sql_quote", &sqlQuote);
    declareSqlSourceMethods(b, &getRecords<kEngine, kReportEngine>);
    return b.create();
}

Class* buildTSQLiteDataSource() { return ClassBuilder("TSQLiteDataSource", {"ZSQLiteDataSource"}).create(); }

}  // namespace

TS_CLASS_FUNCTION(ZSQLITEDATASOURCE, buildZSQLiteDataSource);
TS_CLASS_FUNCTION(TSQLITEDATASOURCE, buildTSQLiteDataSource);

}  // namespace ts
