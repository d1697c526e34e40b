// The native methods of the SQLite data source: opening and closing the file,
// running statements, fetching rows into arrays or hashes with the library's
// value mapping (dates as day numbers, logicals and JSON by declared type),
// and SQLite's errors reported through the data source's error members.
//
// Every member of the data source is reached by message (core/object_calls.h),
// as the class itself is declared by the framework.
#include "sql/sqlite_native.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "object_calls.h"
#include "runtime/array.h"
#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/json.h"
#include "runtime/native.h"

namespace ts {

namespace {

// --- handles ----------------------------------------------------------------------

const char kConnectionKind = 'c';
const char kStatementKind = 's';

// A prepared statement as Harbour code holds it. `running` is set while a
// fetch steps it, so that a Finalize arriving meanwhile (from an event run
// between rows, or another thread) stops the fetch instead of freeing the
// statement under it; the fetch then finalizes it.
struct Statement {
    sqlite3_stmt* stmt;
    sqlite3* db;
    int64_t connection;  // the connection's handle, to tell whether it is still open
    std::atomic<int> stop{0};
    bool running = false;
    bool released = false;
};

// Set by Finalize(0): stops every fetch in the process until the next Execute
// or Prepare. Finalize of one statement stops only that statement, so that a
// dataset closing its statement never cuts short another dataset's loading.
std::atomic<int> gStopAll{0};

int progressHandler(void* data) {
    const Statement* s = static_cast<const Statement*>(data);
    return s->stop.load(std::memory_order_relaxed) | gStopAll.load(std::memory_order_relaxed);
}

bool stopped(const Statement& s) {
    return (s.stop.load(std::memory_order_relaxed) | gStopAll.load(std::memory_order_relaxed)) != 0;
}

// Installs the progress handler for the life of a scope when asked.
class ProgressGuard {
public:
    ProgressGuard(sqlite3* db, Statement* s, bool on) : db_(on ? db : nullptr) {
        if (db_) sqlite3_progress_handler(db_, 250, &progressHandler, s);
    }
    ~ProgressGuard() {
        if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    ProgressGuard(const ProgressGuard&) = delete;
    ProgressGuard& operator=(const ProgressGuard&) = delete;

private:
    sqlite3* db_;
};

// --- members of the data source --------------------------------------------------------

sqlite3* connectionOf(const Item& self) { return sqliteConnection(TS_ObjGetNLL(self, "Handle")); }

void storeError(const Item& self, int code, const char* message) {
    TS_ObjSendNL(self, "_nLastError", code);
    TS_ObjSendC(self, "_cLastError", message);
}

void storeError(const Item& self, sqlite3* db) { storeError(self, sqlite3_errcode(db), sqlite3_errmsg(db)); }

void checkError(const Item& self, const Item& operation) { TS_ObjSendItem(self, "CheckError", operation); }

// A method called with no connection open gets the error of a misused
// interface instead of handing SQLite a null connection.
constexpr const char* kNotConnected = "Not connected!";

void reportNotConnected(const Item& self, const Item& operation) {
    storeError(self, SQLITE_MISUSE, kNotConnected);
    checkError(self, operation);
}

std::string memberText(const Item& self, const char* msg) {
    int32_t len = 0;
    const char* p = TS_ObjGetCLen(self, msg, &len);
    return p ? std::string(p, size_t(len)) : std::string();
}

// nTimeOut milliseconds from the start of the call.
int64_t deadlineFrom(const Item& self, std::chrono::steady_clock::time_point start) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    return ms + TS_ObjGetNLL(self, "nTimeOut");
}

bool pastDeadline(int64_t deadline) {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() > deadline;
}

// One step, retried at once while the database is busy or locked and the
// deadline has not passed.
int stepWithRetry(sqlite3_stmt* stmt, int64_t deadline) {
    for (;;) {
        int rc = sqlite3_step(stmt);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || pastDeadline(deadline)) return rc;
    }
}

// Preparing reads the schema, which another connection's lock can hold up
// as well: it is retried as a step is.
int prepareWithRetry(sqlite3* db, const std::string& text, sqlite3_stmt** stmt, int64_t deadline) {
    for (;;) {
        int rc = sqlite3_prepare_v2(db, text.c_str(), int(text.size()), stmt, nullptr);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || pastDeadline(deadline)) return rc;
    }
}

std::string statementText(const Item& self, const Item& sql) {
    if (TS_ObjGetL(self, "lDateAsString")) return std::string(sql.str());
    return rewriteDateLiterals(sql.str());
}

// --- value mapping ------------------------------------------------------------------------

constexpr int64_t kMaxPresized = 1 << 16;

Item dayNumberDate(double day) { return Item::date(julianOfDayNumber(day)); }

enum class ColumnKind : uint8_t { Plain, Date, Logical, Json };

bool startsWithNoCase(const char* s, const char* prefix) { return sqlite3_strnicmp(s, prefix, 4) == 0; }

ColumnKind kindOf(const char* declared) {
    if (!declared) return ColumnKind::Plain;
    if (startsWithNoCase(declared, "DATE")) return ColumnKind::Date;
    if (startsWithNoCase(declared, "BOOL") || sqlite3_stricmp(declared, "LOGICAL") == 0) return ColumnKind::Logical;
    if (startsWithNoCase(declared, "JSON")) return ColumnKind::Json;
    return ColumnKind::Plain;
}

// How the columns of one result are read: their kinds, found once per call.
struct RowReader {
    sqlite3_stmt* stmt;
    int columns;
    bool utfToAnsi;
    std::vector<ColumnKind> kinds;

    RowReader(sqlite3_stmt* s, bool utf) : stmt(s), columns(sqlite3_column_count(s)), utfToAnsi(utf) {
        kinds.reserve(size_t(columns));
        for (int i = 0; i < columns; ++i) kinds.push_back(kindOf(sqlite3_column_decltype(s, i)));
    }

    Item text(std::string_view raw) const {
        if (!utfToAnsi) return Item::string(raw);
        return Item::string(cdp::fromUtf8(raw, cdp::current()));
    }

    // YYYY-MM-DD and an optional time whose digits are collected wherever
    // they stand, so "05:06:07.089" and "050607089" read alike.
    static Item dateText(std::string_view s) {
        if (s.size() < 10) return Item::date(0);
        std::string digits;
        digits.reserve(23);
        digits.append(s.substr(0, 4)).append(s.substr(5, 2)).append(s.substr(8, 2));
        size_t time = 0;
        for (size_t i = 10; i < s.size() && time < 15; ++i)
            if (s[i] >= '0' && s[i] <= '9') {
                digits.push_back(s[i]);
                ++time;
            }
        if (time == 0) return Item::date(dt::stod(digits));
        int32_t julian = 0, millis = 0;
        dt::stot(digits, julian, millis);
        return Item::timestamp(julian, millis);
    }

    // One call takes the column's value under the connection's mutex; the
    // reads of its type, bytes and length after it take no lock (the
    // connection is used from one thread at a time). The storage class is
    // appended to typeDigits as one digit ("1" integer ... "5" null) when
    // it is given.
    Item value(int i, std::string* typeDigits = nullptr) const {
        ColumnKind kind = kinds[size_t(i)];
        sqlite3_value* v = sqlite3_column_value(stmt, i);
        int type = sqlite3_value_type(v);
        if (typeDigits) typeDigits->push_back(char('0' + type));
        switch (type) {
            case SQLITE_INTEGER:
                if (kind == ColumnKind::Date) return dayNumberDate(sqlite3_value_int(v));
                if (kind == ColumnKind::Logical) return Item::logical(sqlite3_value_int64(v) != 0);
                return Item::integer(sqlite3_value_int64(v));
            case SQLITE_FLOAT:
                if (kind == ColumnKind::Date) return dayNumberDate(sqlite3_value_double(v));
                return Item::number(sqlite3_value_double(v));
            case SQLITE_TEXT: {
                const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                std::string_view raw(p ? p : "", size_t(sqlite3_value_bytes(v)));
                if (kind == ColumnKind::Date) return dateText(raw);
                if (kind == ColumnKind::Json) {
                    if (raw.empty()) return Item();
                    return json::decode(utfToAnsi ? cdp::fromUtf8(raw, cdp::current()) : std::string(raw)).value;
                }
                return text(raw);
            }
            case SQLITE_BLOB: {
                const char* p = static_cast<const char*>(sqlite3_value_blob(v));
                return Item::string(p, p ? size_t(sqlite3_value_bytes(v)) : 0);
            }
            default:
                return kind == ColumnKind::Date ? Item::date(0) : Item();
        }
    }

    // The current row as an array (without the row-id column when row ids
    // are collected) or as a copy of the column-name hash; typeDigits, when
    // given, receives the storage class of each column stored.
    Item row(const Item& hashTemplate, bool withRowId, std::string* typeDigits) const {
        if (typeDigits) typeDigits->clear();
        if (hashTemplate.isHash()) {
            Item h = cloneDeep(hashTemplate);
            for (int i = 0; i < columns; ++i) TS_HashSetValueAt(h, size_t(i) + 1, value(i, typeDigits));
            return h;
        }
        int first = withRowId ? 1 : 0;
        Item r = Array::make(size_t(columns - first));
        Array& a = r.arr();
        for (int i = first; i < columns; ++i) a[size_t(i - first)] = value(i, typeDigits);
        return r;
    }
};

// Keys compare without regard to case; a name met again is told apart by its
// table's alias, then by its position.
Item columnNameHash(sqlite3_stmt* stmt) {
    Item h = Hash::make();
    h.hsh().setCaseMatch(false);
    h.hsh().binary = false;
    int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        Item key = Item::string(name ? name : "");
        if (h.hsh().find(key) >= 0) {
            // A column that no table gives goes straight to its position.
            const char* alias = sqlite3_column_table_alias_name(stmt, i);
            if (alias) key = Item::string((std::string(alias) + "." + (name ? name : "")).substr(0, 255));
            if (!alias || h.hsh().find(key) >= 0) key = Item::string(":Column:" + std::to_string(i + 1));
        }
        h.hsh().set(key, Item());
    }
    return h;
}

// Makes argument n (0-based) an array when it is not one, writing back
// through a reference, and returns it.
Item arrayArgument(Args args, size_t n) {
    if (args[n].isArray()) return args[n];
    Item a = Array::make();
    args.setRef(n, a);
    return a;
}

// --- the methods ---------------------------------------------------------------------------

// Warms the file cache with one read of the whole file.
void readWholeFile(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDWR);
    if (fd < 0) return;
    std::vector<char> block(65535);
    for (;;) {
        ssize_t got = ::read(fd, block.data(), block.size());
        if (got < ssize_t(block.size())) break;
    }
    ::close(fd);
}

void applyKey(const Item& self, sqlite3* db, std::string_view password, const char* operation) {
#ifdef SQLITE_HAS_CODEC
    (void)self;
    (void)operation;
    // Its result tells nothing: a wrong key shows at the first read.
    (void)sqlite3_key(db, password.data(), int(password.size()));
#else
    (void)db;
    (void)password;
    storeError(self, SQLITE_ERROR, "encryption is not available in this build");
    checkError(self, Item::string(operation));
#endif
}

Item connect(const Item& self, Args args) {
    TS_ObjSend(self, "Disconnect");
    TS_ObjSend(self, "OnConnect");
    Item name;
    if (args[0].isString()) {
        name = args[0];
        TS_ObjSendItem(self, "_cConnect", name);
    } else {
        name = Item::string(memberText(self, "cConnect"));
    }
    if (name.strLen() == 0) return Item::logical(false);

    std::string utf8 = cdp::toUtf8(name.str(), cdp::current());
    sqlite3* db = nullptr;
    // A NUL inside the name would silently open a shorter path.
    int rc = utf8.find('\0') == std::string::npos ? ts_sqlite3_open(utf8.c_str(), &db) : SQLITE_CANTOPEN;
    if (rc != SQLITE_OK) {
        TS_ObjSendNL(self, "_Handle", 0);
        if (db)
            storeError(self, db);
        else
            storeError(self, rc, sqlite3_errstr(rc));
        checkError(self, Item::string("Connect"));
        (void)ts_sqlite3_close(db);
        return Item::logical(false);
    }
    if (TS_ObjGetL(self, "lReadToCache")) readWholeFile(std::string(name.str()));
    if (TS_ObjGetL(self, "lDoubleQuotes")) {
        (void)sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 1, nullptr);
        (void)sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);
    }
    TS_ObjSendNLL(self, "_Handle", native::handleNew(&kConnectionKind, db));
    TS_ObjSendNL(self, "_nLastError", 0);
    TS_ObjSendC(self, "_cLastError", "");
    TS_ObjSendL(self, "_FlConnected", 1);
    TS_ObjSend(self, "OnConnected");
    std::string password = memberText(self, "FcPassword");
    if (!password.empty()) applyKey(self, db, password, "Connect");
    (void)registerSqliteFunctions(db);
    return Item::logical(true);
}

Item disconnect(const Item& self, Args) {
    int64_t handle = TS_ObjGetNLL(self, "Handle");
    if (handle != 0) {
        if (sqliteConnection(handle)) TS_ObjSend(self, "OnDisconnect");
        auto* db = static_cast<sqlite3*>(native::handleRelease(&kConnectionKind, handle));
        if (db) {
            int rc = ts_sqlite3_close(db);
            TS_ObjSendNL(self, "_nLastError", rc == SQLITE_OK ? 0 : sqlite3_errcode(db));
            TS_ObjSendC(self, "_cLastError", "");
            checkError(self, Item::string("Disconnect"));
            TS_ObjSendL(self, "_FlConnected", 0);
            TS_ObjSend(self, "OnDisconnected");
        }
    }
    TS_ObjSendNL(self, "_Handle", 0);
    return Item();
}

Item setPassword(const Item& self, Args args) {
    Item password = args[0].isString() ? args[0] : Item::string("");
    TS_ObjSendItem(self, "_FcPassword", password);
    if (sqlite3* db = connectionOf(self)) applyKey(self, db, password.str(), "SetPassword");
    return Item();
}

#ifdef SQLITE_HAS_CODEC
// Pages in the main database, -1 when it cannot be read.
int64_t pageCount(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int64_t pages = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        pages = sqlite3_column_int64(stmt, 0);
    (void)sqlite3_finalize(stmt);
    return pages;
}
#endif

Item encrypt(const Item& self, Args args) {
    sqlite3* db = connectionOf(self);
    if (!db || !args[0].isString()) return Item::logical(false);
#ifdef SQLITE_HAS_CODEC
    std::string_view password = args[0].str();
    int rc = sqlite3_rekey(db, password.data(), int(password.size()));
    // A database opened without a key cannot be re-keyed; while it has no
    // page yet, keying it makes it encrypted from its first page on.
    if (rc == SQLITE_MISUSE && !password.empty() && pageCount(db) == 0)
        rc = sqlite3_key(db, password.data(), int(password.size()));
    if (rc != SQLITE_OK) return Item::logical(false);
    TS_ObjSendItem(self, "_FcPassword", args[0]);
    return Item::logical(true);
#else
    storeError(self, SQLITE_ERROR, "encryption is not available in this build");
    checkError(self, Item::string("Encrypt"));
    return Item::logical(false);
#endif
}

Item execute(const Item& self, Args args) {
    auto start = std::chrono::steady_clock::now();
    Item sql = args[0].isString() ? args[0] : Item::string("");
    Item label = args[1].isString() ? args[1] : sql;
    sqlite3* db = connectionOf(self);
    if (!db) {
        reportNotConnected(self, label);
        return Item::logical(false);
    }
    int64_t deadline = deadlineFrom(self, start);
    std::string text = statementText(self, sql);
    bool progress = TS_ObjGetL(self, "lAllowProcessMessages");
    bool collect = args.size() >= 3;
    Item rows = collect ? arrayArgument(args, 2) : Item();
    Item types = args.size() >= 4 ? arrayArgument(args, 3) : Item();
    bool utf = args.size() >= 6 ? args[5].asBool() : TS_ObjGetL(self, "lUtfToAnsi");
    bool hashRows = args[4].asBool();

    TS_ObjSendNL(self, "_nLastError", 0);
    gStopAll.store(0, std::memory_order_relaxed);
    Statement s{};
    s.db = db;
    int rc = prepareWithRetry(db, text, &s.stmt, deadline);
    if (rc == SQLITE_OK && s.stmt) {
        gc::BulkLoad holding;
        ProgressGuard guard(db, &s, progress);
        RowReader reader(s.stmt, utf);
        Item hashTemplate = hashRows ? columnNameHash(s.stmt) : Item();
        std::string digits;
        size_t n = 0;
        for (;;) {
            rc = stepWithRetry(s.stmt, deadline);
            if (rc != SQLITE_ROW) break;
            if (!collect) continue;
            // The first row replaces whatever the arrays held.
            if (n++ == 0) {
                rows.arr().items.clear();
                if (types.isArray()) types.arr().items.clear();
            }
            rows.arr().push(reader.row(hashTemplate, false, types.isArray() ? &digits : nullptr));
            if (types.isArray()) types.arr().push(Item::string(digits));
        }
    } else if (rc == SQLITE_OK) {
        rc = SQLITE_DONE;  // only blanks or comments: nothing to run
    }
    int finalized = sqlite3_finalize(s.stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = finalized == SQLITE_OK ? rc : finalized;
    if (rc >= 1 && rc <= 99) {
        storeError(self, db);
        if (rc != SQLITE_ABORT) checkError(self, label);
        return Item::logical(false);
    }
    TS_ObjSendNLL(self, "_nAffectedRows", sqlite3_changes64(db));
    TS_ObjSendItem(self, "OnExecute", Item::string(text));
    return Item::logical(true);
}

Item prepare(const Item& self, Args args) {
    Item sql = args[0].isString() ? args[0] : Item::string("");
    bool report = !args.logical(1, false);
    sqlite3* db = connectionOf(self);
    if (!db) {
        if (report) reportNotConnected(self, sql);
        return Item::integer(0);
    }
    int64_t deadline = deadlineFrom(self, std::chrono::steady_clock::now());
    std::string text = statementText(self, sql);
    gStopAll.store(0, std::memory_order_relaxed);
    sqlite3_stmt* stmt = nullptr;
    int rc = prepareWithRetry(db, text, &stmt, deadline);
    if (rc != SQLITE_OK || !stmt) {
        if (rc != SQLITE_OK && report) {
            storeError(self, db);
            checkError(self, sql);
        }
        (void)sqlite3_finalize(stmt);
        return Item::integer(0);
    }
    auto* s = new Statement{};
    s->stmt = stmt;
    s->db = db;
    s->connection = TS_ObjGetNLL(self, "Handle");
    return Item::integer(native::handleNew(&kStatementKind, s));
}

Statement* statementOf(const Item& handle) {
    return static_cast<Statement*>(native::handleGet(&kStatementKind, handle.asInt()));
}

// Finalizes a statement and frees its record; returns sqlite3_finalize's result.
int finalizeStatement(Statement* s) {
    int rc = sqlite3_finalize(s->stmt);
    delete s;
    return rc;
}

Item getRows(const Item& self, Args args) {
    auto start = std::chrono::steady_clock::now();
    int64_t nMax = args[2].isNil() ? 1 : args[2].asInt();
    int64_t deadline = deadlineFrom(self, start);
    bool progress = TS_ObjGetL(self, "lAllowProcessMessages");
    Item rowIds = args[3].isArray() ? args[3] : Item();
    Item types = args.size() >= 7 ? arrayArgument(args, 6) : Item();
    Item rows = arrayArgument(args, 1);
    bool utf = args[8].isLogical() ? args[8].asBool() : TS_ObjGetL(self, "lUtfToAnsi");

    Statement* s = statementOf(args[0]);
    if (!s) return Item::integer(args[0].asInt() == 0 ? SQLITE_MISUSE : SQLITE_ABORT);
    if (stopped(*s)) return Item::integer(SQLITE_ABORT);
    // Its connection was closed: the statement may only be finalized now.
    if (!sqliteConnection(s->connection)) return Item::integer(SQLITE_MISUSE);
    if (nMax < 1) {
        args.setRef(5, Item::integer(1));
        return Item::integer(0);
    }

    // Sized once for the batch; a batch far larger than any result is
    // given room as its rows arrive rather than all at once.
    size_t base = rows.arr().size();
    size_t room = base + size_t(std::min<int64_t>(nMax, kMaxPresized));
    // Batch after batch appended to one array: its room grows by doubling,
    // or each batch would copy every row fetched before it.
    auto sizeTo = [&](size_t n) {
        for (const Item* a : {&rows, &rowIds, &types}) {
            if (!a->isArray()) continue;
            ItemVec& items = a->arr().items;
            if (n > items.capacity()) items.reserve(std::max(n, items.capacity() * 2));
            items.resize(n);
        }
    };
    sizeTo(room);

    int64_t wantedId = args[4].asInt();
    int64_t rowPos = 1;
    int64_t fetched = 0;
    int rc = 0;
    {
        // The rows are kept in the caller's array: nothing among them to collect.
        gc::BulkLoad holding;
        s->running = true;
        ProgressGuard guard(s->db, s, progress);
        RowReader reader(s->stmt, utf);
        Item hashTemplate = args[7].asBool() ? columnNameHash(s->stmt) : Item();
        bool withRowId = rowIds.isArray() && !hashTemplate.isHash();
        std::string digits;
        while (fetched < nMax) {
            if (stopped(*s)) {
                rc = SQLITE_ABORT;
                break;
            }
            rc = stepWithRetry(s->stmt, deadline);
            if (rc != SQLITE_ROW) break;
            size_t pos = base + size_t(fetched++);
            if (pos == room) {
                room = base + size_t(std::min<int64_t>(nMax, int64_t(room - base) * 2));
                sizeTo(room);
            }
            int64_t id = 0;
            if (withRowId) {
                rowIds.arr()[pos] = reader.value(0);
                id = sqlite3_column_int64(s->stmt, 0);
            }
            rows.arr()[pos] = reader.row(hashTemplate, withRowId, types.isArray() ? &digits : nullptr);
            if (types.isArray()) types.arr()[pos] = Item::string(digits);
            if (id == wantedId) rowPos = int64_t(pos) + 1;
        }
        s->running = false;
    }
    if (base + size_t(fetched) < room) sizeTo(base + size_t(fetched));
    // Finalized while it was being fetched: the fetch owns it now.
    if (s->released) {
        (void)finalizeStatement(s);
        rc = SQLITE_ABORT;
    }
    args.setRef(5, Item::integer(rowPos));
    return Item::integer(rc);
}

using ColumnText = const char* (*)(sqlite3_stmt*, int);

Item columnTexts(Args args, ColumnText read) {
    Statement* s = statementOf(args[0]);
    Item result = Array::make();
    if (!s) return result;
    int n = sqlite3_column_count(s->stmt);
    for (int i = 0; i < n; ++i) {
        const char* t = read(s->stmt, i);
        result.arr().push(Item::string(t ? t : ""));
    }
    return result;
}

Item getColumnNames(const Item&, Args args) { return columnTexts(args, &sqlite3_column_name); }
Item getColumnTypes(const Item&, Args args) { return columnTexts(args, &sqlite3_column_decltype); }
Item getColumnTables(const Item&, Args args) { return columnTexts(args, &sqlite3_column_table_alias_name); }

Item finalize(const Item& self, Args args) {
    int64_t handle = args[0].asInt();
    if (handle == 0) {
        gStopAll.store(1, std::memory_order_relaxed);
        return Item::integer(0);
    }
    auto* s = static_cast<Statement*>(native::handleRelease(&kStatementKind, handle));
    if (!s) return Item::integer(0);
    s->stop.store(1, std::memory_order_relaxed);
    if (s->running) {
        s->released = true;
        return Item::integer(0);
    }
    sqlite3* db = s->db;
    bool open = sqliteConnection(s->connection) != nullptr;
    int rc = finalizeStatement(s);
    if (rc == SQLITE_OK) return Item::integer(0);
    // A connection already closed may have gone with its last statement.
    if (open)
        storeError(self, db);
    else
        storeError(self, rc, sqlite3_errstr(rc));
    checkError(self, Item::string(""));
    return Item::integer(rc);
}

Item lastInsertRowid(const Item& self, Args) {
    sqlite3* db = connectionOf(self);
    return Item::integer(db ? sqlite3_last_insert_rowid(db) : 0);
}

}  // namespace

// --- entry points ----------------------------------------------------------------------

int ts_sqlite3_open(const char* fileName, sqlite3** db) {
    return sqlite3_open_v2(fileName, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
}

int ts_sqlite3_close(sqlite3* db) { return db ? sqlite3_close_v2(db) : SQLITE_OK; }

sqlite3* sqliteConnection(int64_t handle) noexcept {
    return static_cast<sqlite3*>(native::handleGet(&kConnectionKind, handle));
}

sqlite3_stmt* sqliteStatement(int64_t handle) noexcept {
    auto* s = static_cast<Statement*>(native::handleGet(&kStatementKind, handle));
    return s ? s->stmt : nullptr;
}

void declareSqliteMethods(ClassBuilder& b) {
    b.method("Connect", &native::nativeMethod<connect>);
    b.method("Disconnect", &native::nativeMethod<disconnect>);
    b.method("SetPassword", &native::nativeMethod<setPassword>);
    b.method("Encrypt", &native::nativeMethod<encrypt>);
    b.method("Execute", &native::nativeMethod<execute>);
    b.method("Prepare", &native::nativeMethod<prepare>);
    b.method("GetRows", &native::nativeMethod<getRows>);
    b.method("GetColumnNames", &native::nativeMethod<getColumnNames>);
    b.method("GetColumnTypes", &native::nativeMethod<getColumnTypes>);
    b.method("GetColumnTables", &native::nativeMethod<getColumnTables>);
    b.method("Finalize", &native::nativeMethod<finalize>);
    b.method("LastInsertRowid", &native::nativeMethod<lastInsertRowid>);
}

// --- date literals -------------------------------------------------------------------------

namespace {

// The literal's text (between its apostrophes) when it spells a date, as its
// day number; otherwise -1 for "leave it alone".
bool dateLiteral(std::string_view s, int32_t& day) {
    if (s.size() < 10) return false;
    if ((s[4] != '-' && s[4] != '/') || (s[7] != '-' && s[7] != '/')) return false;
    if (s.size() > 10 && s[10] == ' ') return false;
    std::string digits;
    digits.append(s.substr(0, 4)).append(s.substr(5, 2)).append(s.substr(8, 2));
    int32_t julian = dt::stod(digits);
    if (julian == 0) return false;
    day = julian - kSqliteDayOffset;
    return true;
}

}  // namespace

std::string rewriteDateLiterals(std::string_view sql) {
    constexpr size_t kCapture = 31;
    std::string out;
    out.reserve(sql.size() * 2 + 1);
    size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i++];
        if (c != '\'') {
            out.push_back(c);
            continue;
        }
        // A literal: collect up to 31 characters; a longer one is no date.
        size_t from = i;
        while (i < sql.size() && sql[i] != '\'' && i - from < kCapture + 1) ++i;
        std::string_view captured = sql.substr(from, i - from);
        if (captured.size() > kCapture) {
            size_t close = sql.find('\'', i);
            size_t end = close == std::string_view::npos ? sql.size() : close + 1;
            out.push_back('\'');
            out.append(sql.substr(from, end - from));
            i = end;
            continue;
        }
        if (i >= sql.size()) {  // still open at the end of the text
            out.push_back('\'');
            out.append(captured);
            break;
        }
        ++i;  // the closing apostrophe
        int32_t day = 0;
        if (dateLiteral(captured, day)) {
            out.append(std::to_string(day));
        } else {
            out.push_back('\'');
            out.append(captured);
            out.push_back('\'');
        }
    }
    return out;
}

// --- the column alias -----------------------------------------------------------------------

namespace {

// A token of SQL text: an identifier (its quotes taken off), a keyword, or
// one punctuation character. Literals and comments are skipped.
struct Token {
    std::string text;
    bool word;
};

std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> out;
    size_t i = 0;
    auto isWordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               (static_cast<unsigned char>(c) >= 0x80) || c == '$';
    };
    while (i < sql.size()) {
        char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '\'') {
            for (++i; i < sql.size(); ++i)
                if (sql[i] == '\'') {
                    if (i + 1 < sql.size() && sql[i + 1] == '\'') ++i;
                    else break;
                }
            ++i;
            out.push_back({"'", false});
        } else if (c == '"' || c == '`' || c == '[') {
            char close = c == '[' ? ']' : c;
            std::string name;
            for (++i; i < sql.size(); ++i) {
                if (sql[i] == close) {
                    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
                        name.push_back(close);
                        ++i;
                        continue;
                    }
                    break;
                }
                name.push_back(sql[i]);
            }
            ++i;
            out.push_back({name, true});
        } else if (isWordChar(c)) {
            size_t from = i;
            while (i < sql.size() && isWordChar(sql[i])) ++i;
            out.push_back({std::string(sql.substr(from, i - from)), true});
        } else {
            out.push_back({std::string(1, c), false});
            ++i;
        }
    }
    return out;
}

bool isWord(const Token& t, const char* w) { return t.word && sqlite3_stricmp(t.text.c_str(), w) == 0; }

// Words that may follow a table in a FROM clause without being its alias.
bool endsTableReference(const Token& t) {
    static const char* const kWords[] = {"WHERE",  "JOIN",  "INNER",   "LEFT",      "RIGHT",    "FULL",
                                         "CROSS",  "NATURAL", "OUTER", "ON",        "USING",    "GROUP",
                                         "ORDER",  "LIMIT", "HAVING",  "WINDOW",    "UNION",    "EXCEPT",
                                         "INTERSECT", "INDEXED", "NOT", "RETURNING", "SET",     "VALUES"};
    if (!t.word) return true;
    for (const char* w : kWords)
        if (isWord(t, w)) return true;
    return false;
}

struct TableReference {
    std::string alias;
    size_t position;  // token index, to tell references apart
};

// The references to table in FROM and JOIN clauses, with their aliases (the
// table's own name when it has none).
std::vector<TableReference> referencesTo(const std::vector<Token>& tokens, const char* table) {
    std::vector<TableReference> refs;
    bool inFrom = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (isWord(t, "FROM") || isWord(t, "JOIN")) {
            inFrom = true;
            continue;
        }
        if (isWord(t, "WHERE") || isWord(t, "GROUP") || isWord(t, "ORDER") || isWord(t, "HAVING") ||
            isWord(t, "LIMIT") || isWord(t, "SELECT"))
            inFrom = false;
        if (!inFrom || !t.word) continue;
        bool afterSeparator = i > 0 && (isWord(tokens[i - 1], "FROM") || isWord(tokens[i - 1], "JOIN") ||
                                        (!tokens[i - 1].word && tokens[i - 1].text == ","));
        size_t nameAt = i;
        // schema.table
        if (afterSeparator && i + 2 < tokens.size() && tokens[i + 1].text == "." && !tokens[i + 1].word) nameAt = i + 2;
        if (!afterSeparator || sqlite3_stricmp(tokens[nameAt].text.c_str(), table) != 0) continue;
        size_t next = nameAt + 1;
        if (next < tokens.size() && isWord(tokens[next], "AS")) ++next;
        std::string alias = tokens[nameAt].text;
        if (next < tokens.size() && !endsTableReference(tokens[next])) alias = tokens[next].text;
        refs.push_back({alias, nameAt});
    }
    return refs;
}

// The qualifier of result column col as the select list writes it
// ("b.id" gives "b"), or "" when the column is not written as such.
std::string selectQualifier(const std::vector<Token>& tokens, int col) {
    size_t i = 0;
    while (i < tokens.size() && !isWord(tokens[i], "SELECT")) ++i;
    if (i == tokens.size()) return "";
    ++i;
    if (i < tokens.size() && (isWord(tokens[i], "DISTINCT") || isWord(tokens[i], "ALL"))) ++i;
    int item = 0;
    int depth = 0;
    size_t itemStart = i;
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (!t.word && t.text == "(") ++depth;
        if (!t.word && t.text == ")") --depth;
        bool endOfItem = depth == 0 && ((!t.word && t.text == ",") || isWord(t, "FROM"));
        if (!endOfItem) continue;
        if (item == col) {
            if (i - itemStart >= 3 && tokens[itemStart].word && tokens[itemStart + 1].text == "." &&
                tokens[itemStart + 2].word && tokens[itemStart + 2].text != "*")
                return tokens[itemStart].text;
            return "";
        }
        if (isWord(t, "FROM")) break;
        ++item;
        itemStart = i + 1;
    }
    return "";
}

}  // namespace

// SQLite tells which table a result column is read from, but not under which
// alias. The alias is found in the statement's own text: the FROM and JOIN
// clauses are searched for references to that table. One reference gives its
// alias (or the table's name). A table joined to itself is told apart by the
// qualifier the select list writes before the column ("b.id"); a column
// without one (from "*") gets the first reference's alias.
const char* sqlite3_column_table_alias_name(sqlite3_stmt* stmt, int col) {
    thread_local std::string result;
    const char* table = sqlite3_column_table_name(stmt, col);
    if (!table) return nullptr;
    const char* sql = sqlite3_sql(stmt);
    std::vector<Token> tokens = tokenize(sql ? sql : "");
    std::vector<TableReference> refs = referencesTo(tokens, table);
    result = table;
    if (refs.size() == 1) {
        result = refs[0].alias;
    } else if (refs.size() > 1) {
        result = refs[0].alias;
        std::string qualifier = selectQualifier(tokens, col);
        for (const TableReference& r : refs)
            if (!qualifier.empty() && sqlite3_stricmp(r.alias.c_str(), qualifier.c_str()) == 0) result = r.alias;
    }
    return result.c_str();
}

}  // namespace ts
