// The native methods of the MariaDB data source: connecting with the class's
// options, a keep-alive ping after an idle interval, plain statements and
// multi-statement batches read unbuffered, statements with binary parameters
// sent in chunks, rows turned into Harbour values by field type, and the
// client's errors reported through the data source's error members.
//
// Every member of the data source is reached by message (core/object_calls.h),
// as the class itself is declared by the framework.
#include "sql/mariadb_native.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/cgi_shell.h"
#include "object_calls.h"
#include "runtime/array.h"
#include "runtime/datetime.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/native.h"
#include "text_util.h"

namespace ts {

namespace {

// --- handles ----------------------------------------------------------------------

const char kConnectionKind = 0;
const char kResultKind = 0;

// A connection and the streamed results still open on it: they are released
// before the connection closes, since freeing an unbuffered result reads the
// rest of it from its connection.
struct Connection {
    MYSQL* mysql;
    std::vector<int64_t> results;
};

struct Result {
    MYSQL_RES* res;
    int64_t connection;
};

Connection* connectionRecord(int64_t handle) {
    return static_cast<Connection*>(native::handleGet(&kConnectionKind, handle));
}

Result* resultRecord(int64_t handle) { return static_cast<Result*>(native::handleGet(&kResultKind, handle)); }

int64_t newResult(int64_t connection, MYSQL_RES* res) {
    int64_t h = native::handleNew(&kResultKind, new Result{res, connection});
    if (Connection* c = connectionRecord(connection)) c->results.push_back(h);
    return h;
}

void releaseResult(int64_t handle) {
    auto* r = static_cast<Result*>(native::handleRelease(&kResultKind, handle));
    if (!r) return;
    if (Connection* c = connectionRecord(r->connection)) std::erase(c->results, handle);
    mysql_free_result(r->res);
    delete r;
}

// Set by SqlFinalize(0): every fetch of the process drains instead of
// reading until the next Execute, Execute2, SqlNextResult or SqlPrepare.
std::atomic<int> gStop{0};

constexpr int64_t kMaxPresized = 1 << 16;

// --- members of the data source --------------------------------------------------------

int64_t handleOf(const Item& self) { return TS_ObjGetNLL(self, "Handle"); }

MYSQL* connectionOf(const Item& self) {
    Connection* c = connectionRecord(handleOf(self));
    return c ? c->mysql : nullptr;
}

void storeError(const Item& self, long code, const char* message) {
    TS_ObjSendNL(self, "_nLastError", code);
    TS_ObjSendC(self, "_cLastError", message);
}

void storeError(const Item& self, MYSQL* mysql) { storeError(self, long(mysql_errno(mysql)), mysql_error(mysql)); }

void checkError(const Item& self, const Item& operation) { TS_ObjSendItem(self, "CheckError", operation); }

constexpr const char* kNotConnected = "Not connected!";

void reportNotConnected(const Item& self, const Item& operation) {
    storeError(self, -1, kNotConnected);
    checkError(self, operation);
}

int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Results of an earlier batch that nobody moved on to would leave the
// connection out of step with the server: they are read and dropped.
void dropPendingResults(MYSQL* mysql) {
    while (mysql_more_results(mysql) && mysql_next_result(mysql) == 0) mysql_free_result(mysql_use_result(mysql));
}

// Pings after nTimeOut seconds without a statement; with MYSQL_OPT_RECONNECT
// on, the client library reconnects a dropped connection here.
void keepAlive(const Item& self, MYSQL* mysql) {
    dropPendingResults(mysql);
    int64_t now = nowMillis();
    if (now > TS_ObjGetNLL(self, "nNextPing")) (void)mysql_ping(mysql);
    TS_ObjSendNLL(self, "_nNextPing", now + TS_ObjGetNLL(self, "nTimeOut") * 1000);
}

Item labelOf(Args args) { return args[1].isString() ? args[1] : (args[0].isString() ? args[0] : Item::string("")); }

Item arrayArgument(Args args, size_t n) {
    if (args[n].isArray()) return args[n];
    Item a = Array::make();
    args.setRef(n, a);
    return a;
}

// --- value mapping ------------------------------------------------------------------------

int digit(const char* s, unsigned long len, unsigned long i) {
    return i < len && s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : 0;
}

int number(const char* s, unsigned long len, unsigned long from, unsigned long n) {
    int v = 0;
    for (unsigned long i = from; i < from + n; ++i) v = v * 10 + digit(s, len, i);
    return v;
}

int32_t julianOf(const char* s, unsigned long len) {
    if (len < 10) return 0;
    std::string digits;
    digits.append(s, 4).append(s + 5, 2).append(s + 8, 2);
    return dt::stod(digits);
}

Item timestampOf(const char* s, unsigned long len) {
    int32_t julian = julianOf(s, len);
    int32_t millis = ((number(s, len, 11, 2) * 60 + number(s, len, 14, 2)) * 60 + number(s, len, 17, 2)) * 1000;
    if (len > 19 && s[19] == '.') millis += number(s, len, 20, 3);
    if (julian == 0) millis = 0;
    return Item::timestamp(julian, millis);
}

// The text protocol's numbers, read in place: a copy per value would cost
// more than the reading.
double doubleOf(const char* s, unsigned long len) {
    double d = 0;
    (void)std::from_chars(s, s + len, d);
    return d;
}

int64_t integerOf(const char* s, unsigned long len) {
    int64_t v = 0;
    (void)std::from_chars(s, s + len, v);
    return v;
}

Item longlongOf(const char* s, unsigned long len) {
    uint64_t v = 0;
    bool negative = false, overflow = false;
    for (unsigned long i = 0; i < len; ++i) {
        if (s[i] == '-') negative = true;
        if (s[i] < '0' || s[i] > '9') continue;
        overflow = overflow || v > (UINT64_MAX - 9) / 10;
        v = v * 10 + uint64_t(s[i] - '0');
    }
    // An unsigned BIGINT beyond the signed range keeps its magnitude as a double.
    if (overflow || (!negative && v > uint64_t(INT64_MAX)) || (negative && v > uint64_t(INT64_MAX) + 1)) {
        return Item::number(doubleOf(s, len));
    }
    return Item::integer(negative ? int64_t(0 - v) : int64_t(v));
}

// One field of a row in the text protocol as a Harbour value, by its type;
// data nullptr is SQL NULL.
Item mariadbValue(enum_field_types type, const char* data, unsigned long len) {
    if (!data) return Item();
    switch (type) {
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return Item::number(doubleOf(data, len));
        case MYSQL_TYPE_TINY:
            return Item::logical(len == 0 || data[0] != '0');
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_YEAR:
            return Item::integer(integerOf(data, len));
        case MYSQL_TYPE_LONGLONG:
            return longlongOf(data, len);
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return Item::date(julianOf(data, len));
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATETIME:
            return timestampOf(data, len);
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_STRING:
            return Item::string(data, len);
        case MYSQL_TYPE_BIT:
            return Item::logical(len > 0 && data[0] != 0);
        case MYSQL_TYPE_NULL:
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
            return Item();
        default:
            TS_OutputDebugString(("TESMAR-MARIADB type not supported: " + std::to_string(int(type))).c_str());
            return Item();
    }
}

// Keys compare without regard to case; a name met again is told apart by its
// table's alias, then by its position.
Item columnNameHash(MYSQL_RES* res) {
    Item h = Hash::make();
    h.hsh().setCaseMatch(false);
    h.hsh().binary = false;
    unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned i = 0; i < n; ++i) {
        std::string name(fields[i].name, fields[i].name_length);
        Item key = Item::string(name);
        if (h.hsh().find(key) >= 0) {
            std::string table(fields[i].table ? fields[i].table : "", fields[i].table ? fields[i].table_length : 0);
            if (!table.empty()) key = Item::string((table + "." + name).substr(0, 255));
            if (table.empty() || h.hsh().find(key) >= 0) {
                key = Item::string(":Column:" + std::to_string(i + 1));
                OutDebug("Warning: Fieldname already exists.", key.c_str() + 1, name.c_str(), nullptr);
            }
        }
        h.hsh().set(key, Item());
    }
    return h;
}

// The next row of res as an array (or a copy of the hash template); NIL at
// the end of the result or on an error.
Item fetchRow(MYSQL_RES* res, const Item& hashTemplate) {
    MYSQL_ROW row = mysql_fetch_row(res);
    if (!row) return Item();
    unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    unsigned long* lengths = mysql_fetch_lengths(res);
    if (hashTemplate.isHash()) {
        Item h = cloneDeep(hashTemplate);
        for (unsigned i = 0; i < n; ++i) TS_HashSetValueAt(h, i + 1, mariadbValue(fields[i].type, row[i], lengths[i]));
        return h;
    }
    Item r = Array::make(n);
    Array& a = r.arr();
    for (unsigned i = 0; i < n; ++i) a[i] = mariadbValue(fields[i].type, row[i], lengths[i]);
    return r;
}

// Every row of res into rows from position 1 on; rows is left as it was
// when the result has none.
void fetchAll(MYSQL_RES* res, const Item& rows, const Item& hashTemplate) {
    // The rows are kept in the caller's array: nothing among them to collect.
    gc::BulkLoad holding;
    size_t n = 0;
    for (;;) {
        Item row = fetchRow(res, hashTemplate);
        if (row.isNil()) break;
        Array& a = rows.arr();
        if (a.size() != n + 1) a.items.resize(n + 1);
        a[n++] = std::move(row);
    }
}

Item namesOf(MYSQL_RES* res) {
    Item names = Array::make();
    unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned i = 0; i < n; ++i) names.arr().push(Item::string(fields[i].name, fields[i].name_length));
    return names;
}

void fillNames(const Item& names, MYSQL_RES* res) {
    Item found = namesOf(res);
    names.arr().items = found.arr().items;
}

// --- the methods ---------------------------------------------------------------------------

std::string textArgument(const Item& self, Args args, size_t n, const char* member, const char* backing) {
    if (args[n].isString()) {
        TS_ObjSendItem(self, backing, args[n]);
        return std::string(args[n].str());
    }
    int32_t len = 0;
    const char* p = TS_ObjGetCLen(self, member, &len);
    return p ? std::string(p, size_t(len)) : std::string();
}

Item connect(const Item& self, Args args) {
    bool reconnect = TS_ObjGetL(self, "lAutoReconnect");
    bool verifyCert = TS_ObjGetL(self, "lSslRequired");
    TS_ObjSend(self, "Disconnect");
    TS_ObjSend(self, "OnConnect");
    std::string host = textArgument(self, args, 0, "cHost", "_FcHost");
    long port;
    if (args[1].isNumeric()) {
        TS_ObjSendItem(self, "_FnPort", args[1]);
        port = long(args[1].asInt());
    } else {
        port = TS_ObjGetNL(self, "nPort");
    }
    std::string user = textArgument(self, args, 2, "cUser", "_FcUser");
    std::string password = textArgument(self, args, 3, "FcPassword", "_FcPassword");
    std::string database = textArgument(self, args, 4, "cDatabase", "_FcDatabase");
    if (host.empty()) return Item::logical(false);

    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) {
        TS_ObjSendNL(self, "_Handle", 0);
        storeError(self, -1, "Out of memory");
        checkError(self, Item::string("Connect"));
        return Item::logical(false);
    }
    my_bool on = reconnect, verify = verifyCert;
    (void)mysql_options(mysql, MYSQL_OPT_RECONNECT, &on);
    (void)mysql_options(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    // A NUL inside a text would connect with a shorter one than was given.
    bool clean = host.find('\0') == std::string::npos && user.find('\0') == std::string::npos &&
                 password.find('\0') == std::string::npos && database.find('\0') == std::string::npos;
    if (!clean || !mysql_real_connect(mysql, host.c_str(), user.c_str(), password.c_str(),
                                      database.empty() ? nullptr : database.c_str(), unsigned(port), nullptr,
                                      CLIENT_MULTI_STATEMENTS)) {
        TS_ObjSendNL(self, "_Handle", 0);
        if (clean)
            storeError(self, mysql);
        else
            storeError(self, -1, "Connection settings hold a NUL byte");
        checkError(self, Item::string("Connect"));
        mysql_close(mysql);
        return Item::logical(false);
    }
    TS_ObjSendNLL(self, "_Handle", native::handleNew(&kConnectionKind, new Connection{mysql, {}}));
    TS_ObjSendNL(self, "_nLastError", 0);
    TS_ObjSendC(self, "_cLastError", "");
    TS_ObjSendL(self, "_FlConnected", 1);
    TS_ObjSend(self, "OnConnected");
    keepAlive(self, mysql);
    return Item::logical(true);
}

Item disconnect(const Item& self, Args) {
    int64_t handle = handleOf(self);
    if (handle != 0) {
        if (connectionRecord(handle)) TS_ObjSend(self, "OnDisconnect");
        if (auto* c = static_cast<Connection*>(native::handleRelease(&kConnectionKind, handle))) {
            for (int64_t r : std::vector<int64_t>(c->results)) releaseResult(r);
            mysql_close(c->mysql);
            delete c;
            TS_ObjSendNL(self, "_nLastError", 0);
            TS_ObjSendC(self, "_cLastError", "");
            TS_ObjSendL(self, "_FlConnected", 0);
            TS_ObjSend(self, "OnDisconnected");
        }
    }
    TS_ObjSendNL(self, "_Handle", 0);
    return Item();
}

Item setDatabase(const Item& self, Args args) {
    std::string name = textArgument(self, args, 0, "cDatabase", "_FcDatabase");
    TS_ObjSendNL(self, "_nLastError", 0);
    TS_ObjSendC(self, "_cLastError", "");
    MYSQL* mysql = connectionOf(self);
    if (!mysql || name.empty()) return Item::logical(false);
    if (name.find('\0') != std::string::npos || mysql_select_db(mysql, name.c_str()) != 0) {
        if (name.find('\0') != std::string::npos)
            storeError(self, -1, "Database name holds a NUL byte");
        else
            storeError(self, mysql);
        checkError(self, Item::string("SetDatabase"));
        return Item::logical(false);
    }
    return Item::logical(true);
}

// Stores the connection's error state; true when there is none, else the
// error goes to CheckError with the label.
bool settle(const Item& self, MYSQL* mysql, const Item& label) {
    storeError(self, mysql);
    if (mysql_errno(mysql) == 0) return true;
    checkError(self, label);
    return false;
}

Item execute(const Item& self, Args args) {
    Item sql = args[0].isString() ? args[0] : Item::string("");
    Item label = labelOf(args);
    Item rows = args.size() >= 3 ? arrayArgument(args, 2) : Item();
    Item names = args.size() >= 4 ? arrayArgument(args, 3) : Item();
    gStop.store(0, std::memory_order_relaxed);
    MYSQL* mysql = connectionOf(self);
    if (!mysql) {
        reportNotConnected(self, label);
        return Item::logical(false);
    }
    keepAlive(self, mysql);
    std::string_view text = sql.str();
    if (mysql_real_query(mysql, text.data(), text.size()) == 0) {
        MYSQL_RES* res = mysql_use_result(mysql);
        if (res && rows.isArray() && mysql_field_count(mysql) > 0) {
            if (names.isArray()) fillNames(names, res);
            fetchAll(res, rows, args[4].asBool() ? columnNameHash(res) : Item());
        }
        // Frees what the statement did not read; an error while the rows
        // came in stays on the connection.
        if (res) mysql_free_result(res);
    }
    if (!settle(self, mysql, label)) return Item::logical(false);
    TS_ObjSendNLL(self, "_nAffectedRows", int64_t(mysql_affected_rows(mysql)));
    TS_ObjSendItem(self, "OnExecute", sql);
    return Item::logical(true);
}

Item execute2(const Item& self, Args args) {
    Item sql = args[0].isString() ? args[0] : Item::string("");
    Item label = labelOf(args);
    std::vector<Item> params = args[2].isArray() ? itemsOf(args[2]) : std::vector<Item>();
    gStop.store(0, std::memory_order_relaxed);
    MYSQL* mysql = connectionOf(self);
    if (!mysql) {
        reportNotConnected(self, label);
        return Item::logical(false);
    }
    keepAlive(self, mysql);
    int64_t chunk = TS_ObjGetNLL(self, "GetBlockSize") / 2;
    if (chunk <= 0) chunk = 65536;

    MYSQL_STMT* stmt = mysql_stmt_init(mysql);
    if (!stmt) {
        storeError(self, mysql);
        if (mysql_errno(mysql) == 0) storeError(self, -1, "Out of memory");
        checkError(self, label);
        return Item::logical(false);
    }
    std::string_view text = sql.str();
    int64_t affected = 0;
    bool failed = mysql_stmt_prepare(stmt, text.data(), text.size()) != 0;
    if (!failed) {
        if (mysql_stmt_param_count(stmt) != params.size()) {
            storeError(self, -1, "Wrong parameters number!");
            (void)mysql_stmt_close(stmt);
            checkError(self, label);
            return Item::logical(false);
        }
        std::vector<MYSQL_BIND> binds(params.size());
        std::vector<my_bool> nulls(params.size(), 1);
        std::vector<unsigned long> lengths(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i) {
            std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
            if (params[i].isString()) {
                binds[i].buffer_type = MYSQL_TYPE_BLOB;
                // A bind without a buffer would go as NULL, and "" is a value.
                static char empty[1] = {0};
                binds[i].buffer = params[i].strLen() ? const_cast<char*>(params[i].str().data()) : empty;
                binds[i].buffer_length = params[i].strLen();
                lengths[i] = 0;
                binds[i].length = &lengths[i];
            } else {
                binds[i].buffer_type = MYSQL_TYPE_NULL;
                binds[i].is_null = &nulls[i];
            }
        }
        failed = !params.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0;
        for (size_t i = 0; i < params.size() && !failed; ++i) {
            if (!params[i].isString()) continue;
            std::string_view value = params[i].str();
            for (size_t from = 0; from < value.size() && !failed; from += size_t(chunk)) {
                size_t n = std::min(value.size() - from, size_t(chunk));
                failed = mysql_stmt_send_long_data(stmt, unsigned(i), value.data() + from, n) != 0;
            }
        }
        if (!failed) failed = mysql_stmt_execute(stmt) != 0;
        if (!failed) affected = int64_t(mysql_stmt_affected_rows(stmt));
    }
    // Statement errors live on the statement; the connection's text may
    // belong to nothing.
    if (mysql_stmt_errno(stmt) != 0)
        storeError(self, long(mysql_stmt_errno(stmt)), mysql_stmt_error(stmt));
    else
        storeError(self, mysql);
    (void)mysql_stmt_close(stmt);
    if (TS_ObjGetNL(self, "nLastError") != 0 || failed) {
        if (TS_ObjGetNL(self, "nLastError") == 0) storeError(self, -1, "Statement failed");
        checkError(self, label);
        return Item::logical(false);
    }
    TS_ObjSendNLL(self, "_nAffectedRows", affected);
    TS_ObjSendItem(self, "OnExecute", sql);
    return Item::logical(true);
}

Item sqlNextResult(const Item& self, Args args) {
    Item rows = args.size() >= 1 ? arrayArgument(args, 0) : Item();
    Item names = args.size() >= 2 ? arrayArgument(args, 1) : Item();
    gStop.store(0, std::memory_order_relaxed);
    Item label = Item::string("SqlNextResult()");
    MYSQL* mysql = connectionOf(self);
    if (!mysql) {
        reportNotConnected(self, label);
        return Item::logical(false);
    }
    int64_t now = nowMillis();
    if (now > TS_ObjGetNLL(self, "nNextPing") && !mysql_more_results(mysql)) (void)mysql_ping(mysql);
    TS_ObjSendNLL(self, "_nNextPing", now + TS_ObjGetNLL(self, "nTimeOut") * 1000);
    bool found = false;
    if (mysql_next_result(mysql) == 0) {
        found = true;
        MYSQL_RES* res = mysql_use_result(mysql);
        if (res) {
            if (rows.isArray()) fetchAll(res, rows, Item());
            if (names.isArray()) fillNames(names, res);
            mysql_free_result(res);
        }
    }
    if (!settle(self, mysql, label)) return Item::logical(false);
    TS_ObjSendNLL(self, "_nAffectedRows", int64_t(mysql_affected_rows(mysql)));
    TS_ObjSendItem(self, "OnExecute", label);
    return Item::logical(found);
}

Item sqlPrepare(const Item& self, Args args) {
    Item sql = args[0].isString() ? args[0] : Item::string("");
    Item label = labelOf(args);
    gStop.store(0, std::memory_order_relaxed);
    MYSQL* mysql = connectionOf(self);
    if (!mysql) return Item::integer(0);
    keepAlive(self, mysql);
    std::string_view text = sql.str();
    int64_t handle = 0;
    if (mysql_real_query(mysql, text.data(), text.size()) == 0 && mysql_field_count(mysql) > 0) {
        if (MYSQL_RES* res = mysql_use_result(mysql)) handle = newResult(handleOf(self), res);
    }
    (void)settle(self, mysql, label);
    return Item::integer(handle);
}

Item getColumnNames(const Item&, Args args) {
    Result* r = resultRecord(args[0].asInt());
    return r ? namesOf(r->res) : Array::make();
}

Item sqlGetRows(const Item& self, Args args) {
    Item rows = arrayArgument(args, 1);
    int64_t nMax = args[2].isNumeric() ? args[2].asInt() : 1;
    Result* r = resultRecord(args[0].asInt());
    if (!r) return Item::integer(-1);
    MYSQL* mysql = mariadbConnection(r->connection);
    if (gStop.load(std::memory_order_relaxed) != 0) {
        while (mysql_fetch_row(r->res)) {
        }
        return Item::integer(-1);
    }
    if (nMax < 1) return Item::integer(0);
    // Sized once for the batch; a batch far larger than any result is given
    // room as its rows arrive rather than all at once.
    size_t base = rows.arr().size();
    size_t room = base + size_t(std::min<int64_t>(nMax, kMaxPresized));
    rows.arr().items.resize(room);
    int64_t got = 0;
    {
        // The rows are kept in the caller's array: nothing among them to collect.
        gc::BulkLoad holding;
        while (got < nMax) {
            Item row = fetchRow(r->res, Item());
            if (row.isNil()) break;
            size_t pos = base + size_t(got++);
            if (pos == room) {
                room = base + size_t(std::min<int64_t>(nMax, int64_t(room - base) * 2));
                rows.arr().items.resize(room);
            }
            rows.arr()[pos] = std::move(row);
        }
    }
    unsigned err = mysql ? mysql_errno(mysql) : 0;
    // Kept for the caller to report: a result cut short must not read as complete.
    if (err != 0) storeError(self, mysql);
    if (got == nMax) return Item::integer(int64_t(err));
    rows.arr().items.resize(base + size_t(got));
    return Item::integer(err != 0 ? int64_t(err) : -1);
}

// SqlFinalize(0) stops every fetch; a result handle releases that result
// alone, so that a dataset done with its rows never cuts short the reading
// of another (a report on a second connection).
Item sqlFinalize(const Item&, Args args) {
    if (args[0].asInt() == 0)
        gStop.store(1, std::memory_order_relaxed);
    else
        releaseResult(args[0].asInt());
    return Item::integer(0);
}

Item lastInsertId(const Item& self, Args) {
    MYSQL* mysql = connectionOf(self);
    return Item::integer(mysql ? int64_t(mysql_insert_id(mysql)) : 0);
}

// A table name as a quoted identifier, each part of "database.table" in
// backquotes (quotes the caller wrote are taken off first): the name comes
// from outside and the connection runs batches, so it must stay one name.
std::string quotedTableName(std::string_view name) {
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t dot = name.find('.', from);
        std::string_view part = name.substr(from, dot == std::string_view::npos ? dot : dot - from);
        if (part.size() >= 2 && part.front() == '`' && part.back() == '`') part = part.substr(1, part.size() - 2);
        out += '`';
        for (size_t i = 0; i < part.size(); ++i) {
            // A doubled backquote inside a quoted part is one backquote.
            if (part[i] == '`' && i + 1 < part.size() && part[i + 1] == '`') ++i;
            out += part[i];
            if (part[i] == '`') out += '`';
        }
        out += '`';
        if (dot == std::string_view::npos) return out;
        out += '.';
        from = dot + 1;
    }
}

Item getTablePrimaryKey(const Item& self, Args args) {
    Item keys = Array::make();
    MYSQL* mysql = connectionOf(self);
    if (!mysql) return keys;
    keepAlive(self, mysql);
    std::string sql = "SELECT * FROM " + quotedTableName(args[0].isString() ? args[0].str() : "") + " WHERE 0";
    if (sql.size() > 255) {
        storeError(self, -1, "Table name too long");
        checkError(self, Item::string(sql.substr(0, 255)));
        return keys;
    }
    if (mysql_real_query(mysql, sql.data(), sql.size()) == 0) {
        if (MYSQL_RES* res = mysql_use_result(mysql)) {
            unsigned n = mysql_num_fields(res);
            MYSQL_FIELD* fields = mysql_fetch_fields(res);
            for (unsigned i = 0; i < n; ++i)
                if (fields[i].flags & PRI_KEY_FLAG)
                    keys.arr().push(Item::string(fields[i].name, fields[i].name_length));
            mysql_free_result(res);
        }
    }
    (void)settle(self, mysql, Item::string(sql));
    return keys;
}

// --- column descriptions ---------------------------------------------------------------------

struct TypeName {
    const char* kind;
    const char* name;
};

TypeName typeName(const MYSQL_FIELD& f) {
    switch (f.type) {
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return {"N", "DECIMAL"};
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_BIT: return {"L", "BOOLEAN"};
        case MYSQL_TYPE_SHORT: return {"N", "SMALLINT"};
        case MYSQL_TYPE_LONG: return {"N", "INTEGER"};
        case MYSQL_TYPE_FLOAT: return {"N", "FLOAT"};
        case MYSQL_TYPE_DOUBLE: return {"N", "DOUBLE"};
        case MYSQL_TYPE_NULL: return {"C", "NULL"};
        case MYSQL_TYPE_TIMESTAMP: return {"T", "TIMESTAMP"};
        case MYSQL_TYPE_LONGLONG: return {"N", "BIGINT"};
        case MYSQL_TYPE_INT24: return {"N", "MEDIUMINT"};
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return {"D", "DATE"};
        case MYSQL_TYPE_TIME: return {"C", "TIME"};
        case MYSQL_TYPE_DATETIME: return {"T", "DATETIME"};
        case MYSQL_TYPE_YEAR: return {"N", "YEAR"};
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING: return {"C", "VARCHAR"};
        case MYSQL_TYPE_ENUM: return {"N", "ENUM"};
        case MYSQL_TYPE_SET: return {"N", "SET"};
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            return (f.flags & BINARY_FLAG) ? TypeName{"B", "BLOB"} : TypeName{"M", "MEMO"};
        case MYSQL_TYPE_STRING: return {"C", "CHAR"};
        default: return {"U", "NULL"};
    }
}

Item fieldText(const char* p, unsigned len) { return Item::string(p ? std::string_view(p, len) : std::string_view()); }

}  // namespace

Item mariadbColumnDescriptions(int64_t resultHandle) {
    Item rows = Array::make();
    Result* r = resultRecord(resultHandle);
    if (!r) return rows;
    unsigned n = mysql_num_fields(r->res);
    MYSQL_FIELD* fields = mysql_fetch_fields(r->res);
    for (unsigned i = 0; i < n; ++i) {
        const MYSQL_FIELD& f = fields[i];
        TypeName t = typeName(f);
        int64_t length = int64_t(f.length);
        if (length == 0 && std::string_view(t.kind) == "N") length = 15;
        rows.arr().push(Array::of({fieldText(f.name, f.name_length), t.kind, Item::integer(length),
                                   Item::integer(f.decimals), fieldText(f.def, f.def_length), t.name,
                                   Item::integer(f.flags), fieldText(f.table, f.table_length),
                                   fieldText(f.org_table, f.org_table_length)}));
    }
    return rows;
}

MYSQL* mariadbConnection(int64_t handle) noexcept {
    Connection* c = connectionRecord(handle);
    return c ? c->mysql : nullptr;
}

void declareMariadbMethods(ClassBuilder& b) {
    b.method("Connect", &native::nativeMethod<connect>);
    b.method("Disconnect", &native::nativeMethod<disconnect>);
    b.method("SetDatabase", &native::nativeMethod<setDatabase>);
    b.method("Execute", &native::nativeMethod<execute>);
    b.method("Execute2", &native::nativeMethod<execute2>);
    b.method("SqlNextResult", &native::nativeMethod<sqlNextResult>);
    b.method("SqlPrepare", &native::nativeMethod<sqlPrepare>);
    b.method("GetColumnNames", &native::nativeMethod<getColumnNames>);
    b.method("SqlGetRows", &native::nativeMethod<sqlGetRows>);
    b.method("SqlFinalize", &native::nativeMethod<sqlFinalize>);
    b.method("LastInsertId", &native::nativeMethod<lastInsertId>);
    b.method("GetTablePrimaryKey", &native::nativeMethod<getTablePrimaryKey>);
}

}  // namespace ts
