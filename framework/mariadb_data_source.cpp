// ZMariaDBDataSource and its public class TMariaDBDataSource: a data source
// over a MariaDB (or MySQL-protocol) server. The connection's work is done by
// the native methods of sql/mariadb_native; this class holds the members they
// use, reports the errors they store, and hands datasets their record engines.
//
//     TMariaDBDataSource():New(oParent), then cHost, nPort, cUser, cPassword,
//     cDatabase and Connect() (or Connect(cHost, nPort, cUser, cPassword, cDatabase)).
#include "framework/sql_source_methods.h"
#include "runtime/class_builder.h"
#include "sql/mariadb_native.h"

namespace ts {

namespace {

// Binary parameters travel in chunks of half of this.
Item getBlockSize(const Item&, Args) { return Item::integer(131072); }

// The password is kept in FcPassword for the connection; reading cPassword
// never gives it back.
Item hiddenPassword(const Item&, Args) { return Item::string(""); }

constexpr char kEngine[] = "TMARIADB_RECORDS";
constexpr char kReportEngine[] = "ZMARIADBRECORDSREPORT";

Class* buildZMariaDBDataSource() {
    ClassBuilder b("ZMariaDBDataSource", {"TDataSource"});
    b.property("cHost", "").valueClass("C");
    b.property("nPort", 3306).valueClass("N");
    b.property("cUser", "").valueClass("C");
    b.property("cPassword", "").valueClass("C").getter(&hiddenPassword);
    b.property("cDatabase", "").valueClass("C");
    b.property("lAutoReconnect", false).valueClass("L");
    b.property("lSslRequired", false).valueClass("L");
    b.property("lAllowProcessMessages", false).valueClass("L");
    b.data("Handle", 0);
    b.data("nLastError", 0);
    b.data("cLastError", "");
    b.data("nAffectedRows", 0);
    b.data("nNextPing", 0);
    declareMariadbMethods(b);
    b.method("GetBlockSize", &getBlockSize);
    declareSqlSourceMethods(b, &getRecords<kEngine, kReportEngine>);
    return b.create();
}

Class* buildTMariaDBDataSource() { return ClassBuilder("TMariaDBDataSource", {"ZMariaDBDataSource"}).create(); }

}  // namespace

TS_CLASS_FUNCTION(ZMARIADBDATASOURCE, buildZMariaDBDataSource);
TS_CLASS_FUNCTION(TMARIADBDATASOURCE, buildTMariaDBDataSource);

}  // namespace ts
