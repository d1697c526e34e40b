// tsdata sql: statements run on a SQLite database or a MariaDB server through
// the library's data sources, so values read as the library maps them (dates
// from day numbers, logicals, JSON columns; MariaDB's field types).
//
//   tsdata sql DATABASE [--password P] [--json] SQL...
//   tsdata sql --mariadb HOST[:PORT]/DATABASE --user U [--json] SQL...
//
// The MariaDB password comes from TS_MARIADB_PASSWORD or, without it, from the
// first line of standard input (asked for, unechoed, on a terminal); never
// from the command line, where the process list would show it.
//
// Each SQL argument may hold several statements. A statement with result
// columns prints its rows as an aligned table, or with --json one JSON object
// per row and line; any other prints how many rows it changed. The first
// error stops the run: SQLite's code and message go to standard error and the
// exit status is 1. "--password -" reads the password from the first line of
// standard input, which keeps it out of the process list.
#include <sqlite3.h>

#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "apps/tsdata/command.h"
#include "runtime/array.h"
#include "runtime/datetime.h"
#include "runtime/functions.h"
#include "runtime/json.h"
#include "runtime/object.h"

namespace {

using ts::Item;

struct Options {
    std::string database;
    std::string mariadb;  // HOST[:PORT]/DATABASE
    std::string user;
    std::string password;
    bool json = false;
    std::vector<std::string> sql;
};

int usageError(const char* message) {
    std::fprintf(stderr, "tsdata sql: %s\n", message);
    std::fprintf(stderr, "usage: tsdata sql DATABASE [--password P|-] [--json] SQL...\n");
    std::fprintf(stderr, "       tsdata sql --mariadb HOST[:PORT]/DATABASE --user U [--json] SQL...\n");
    return 2;
}

// --- values as text -------------------------------------------------------------------

std::string numberText(double d) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string dateText(const Item& v) {
    if (v.julian() == 0) return "";
    return ts::dt::tsToStr(v.julian(), v.millis(), v.isDate());
}

// A cell of the table: the value as plain text, NULL for none.
std::string cellText(const Item& v) {
    switch (v.type()) {
        case ts::Type::Nil: return "NULL";
        case ts::Type::Logical: return v.asBool() ? ".T." : ".F.";
        case ts::Type::Integer: return std::to_string(v.asInt());
        case ts::Type::Double: return numberText(v.asDouble());
        case ts::Type::String: return std::string(v.str());
        case ts::Type::Date:
        case ts::Type::Timestamp: return dateText(v);
        default: return ts::json::encode(v);
    }
}

void appendJson(std::string& out, const Item& v) {
    switch (v.type()) {
        case ts::Type::Double: {
            double d = v.asDouble();
            out += d == d && d - d == 0 ? numberText(d) : "null";  // JSON has no NaN or infinity
            break;
        }
        case ts::Type::Date:
        case ts::Type::Timestamp:
            if (v.julian() == 0)
                out += "null";
            else
                ts::json::encode(Item::string(dateText(v)), out);
            break;
        default: ts::json::encode(v, out);
    }
}

bool numeric(const Item& v) { return v.isNumeric(); }

// --- output -------------------------------------------------------------------------------

class Printer {
public:
    explicit Printer(bool json) : json_(json) {}

    void columns(const Item& names) {
        names_.clear();
        keys_.clear();
        for (const Item& n : names.arr().items) {
            names_.push_back(std::string(n.str()));
            std::string key;
            ts::json::encode(n, key);
            keys_.push_back(key + ":");
        }
        rows_.clear();
        right_.assign(names_.size(), false);
    }

    void row(const Item& row) {
        const ts::Array& a = row.arr();
        if (json_) {
            line_.clear();
            line_ += '{';
            for (size_t i = 0; i < names_.size() && i < a.size(); ++i) {
                if (i) line_ += ',';
                line_ += keys_[i];
                appendJson(line_, a[i]);
            }
            line_ += "}\n";
            std::fwrite(line_.data(), 1, line_.size(), stdout);
            return;
        }
        std::vector<std::string> cells;
        for (size_t i = 0; i < names_.size() && i < a.size(); ++i) {
            cells.push_back(cellText(a[i]));
            if (numeric(a[i])) right_[i] = true;
        }
        rows_.push_back(std::move(cells));
    }

    // The aligned table needs every row before its first line.
    void endResult() {
        if (json_) return;
        std::vector<size_t> width(names_.size());
        for (size_t i = 0; i < names_.size(); ++i) width[i] = names_[i].size();
        for (const auto& r : rows_)
            for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
        auto line = [&](const std::vector<std::string>& cells) {
            std::string s;
            for (size_t i = 0; i < cells.size(); ++i) {
                if (i) s += "  ";
                std::string pad(width[i] - cells[i].size(), ' ');
                bool last = i + 1 == cells.size();
                s += right_[i] ? pad + cells[i] : cells[i] + (last ? "" : pad);
            }
            s += '\n';
            std::fwrite(s.data(), 1, s.size(), stdout);
        };
        line(names_);
        std::vector<std::string> rule;
        for (size_t w : width) rule.push_back(std::string(w, '-'));
        line(rule);
        for (const auto& r : rows_) line(r);
        std::printf("(%zu row%s)\n", rows_.size(), rows_.size() == 1 ? "" : "s");
        rows_.clear();
    }

    void changes(int64_t n) {
        if (json_)
            std::printf("{\"changes\":%lld}\n", static_cast<long long>(n));
        else
            std::printf("%lld row%s changed\n", static_cast<long long>(n), n == 1 ? "" : "s");
    }

private:
    bool json_;
    std::vector<std::string> names_;
    std::vector<std::string> keys_;  // each name as a JSON key with its colon
    std::vector<bool> right_;
    std::vector<std::vector<std::string>> rows_;
    std::string line_;
};

// --- running ------------------------------------------------------------------------------

int reportError(const Item& source) {
    std::fflush(stdout);
    std::fprintf(stderr, "tsdata sql: error %lld: %s\n", static_cast<long long>(ts::send(source, "nLastError").asInt()),
                 ts::send(source, "cLastError").c_str());
    return 1;
}

// The statements of a text, each up to and including its semicolon; the
// last may lack one.
std::vector<std::string> statements(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ';') continue;
        std::string piece = text.substr(start, i + 1 - start);
        if (sqlite3_complete(piece.c_str())) {
            out.push_back(piece);
            start = i + 1;
        }
    }
    if (text.find_first_not_of(" \t\r\n", start) != std::string::npos) out.push_back(text.substr(start));
    return out;
}

bool runStatement(const Item& source, const std::string& sql, Printer& out) {
    Item handle = ts::send(source, "Prepare", {Item::string(sql)});
    if (handle.asInt() == 0) return ts::send(source, "nLastError").asInt() == 0;  // blanks and comments
    Item names = ts::send(source, "GetColumnNames", {handle});
    if (names.arr().size() == 0) {
        ts::send(source, "Finalize", {handle});
        if (!ts::send(source, "Execute", {Item::string(sql)}).asBool()) return false;
        out.changes(ts::send(source, "nAffectedRows").asInt());
        return true;
    }
    out.columns(names);
    ts::ArgList call({handle, Item::ref(new ts::RefCell()), 1024});
    Item& rowsRef = call.items()[1];
    int64_t rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        rowsRef.cell().value = ts::Array::make();
        rc = ts::send(source, "GetRows", ts::Args(call)).asInt();
        for (const Item& row : rowsRef.cell().value.arr().items) out.row(row);
    }
    out.endResult();
    if (rc != SQLITE_DONE) {
        // The step's error stays on the statement until it is finalized.
        ts::send(source, "Finalize", {handle});
        if (ts::send(source, "nLastError").asInt() == 0) {
            ts::send(source, "_nLastError", {Item::integer(rc)});
            ts::send(source, "_cLastError", {Item::string(sqlite3_errstr(int(rc)))});
        }
        return false;
    }
    ts::send(source, "Finalize", {handle});
    return true;
}

// --- MariaDB ---------------------------------------------------------------------------------

void printResult(const Item& source, const Item& rows, const Item& names, Printer& out) {
    if (names.arr().size() == 0) {
        out.changes(ts::send(source, "nAffectedRows").asInt());
        return;
    }
    out.columns(names);
    for (const Item& row : rows.arr().items) out.row(row);
    out.endResult();
}

// Each text goes to the server as one batch; its results print in turn.
bool runMariadbText(const Item& source, const std::string& text, Printer& out) {
    Item rows = ts::Array::make(), names = ts::Array::make();
    if (!ts::send(source, "Execute", {Item::string(text), Item(), rows, names}).asBool()) return false;
    printResult(source, rows, names, out);
    for (;;) {
        rows = ts::Array::make();
        names = ts::Array::make();
        bool more = ts::send(source, "SqlNextResult", {rows, names}).asBool();
        if (ts::send(source, "nLastError").asInt() != 0) return false;
        if (!more) return true;
        printResult(source, rows, names, out);
    }
}

bool readPassword(std::string& password) {
    if (const char* env = std::getenv("TS_MARIADB_PASSWORD")) {
        password = env;
        return true;
    }
    bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        std::fprintf(stderr, "Password: ");
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    bool got = bool(std::getline(std::cin, password));
    if (terminal) {
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    return got;
}

int runMariadb(const Options& o, Printer& out) {
    size_t slash = o.mariadb.find('/');
    std::string hostPort = o.mariadb.substr(0, slash);
    std::string database = slash == std::string::npos ? "" : o.mariadb.substr(slash + 1);
    size_t colon = hostPort.rfind(':');
    std::string host = hostPort.substr(0, colon);
    long port = 3306;
    if (colon != std::string::npos) {
        const std::string digits = hostPort.substr(colon + 1);
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || port <= 0 || port > 65535)
            return usageError("--mariadb: bad port");
    }
    if (host.empty()) return usageError("--mariadb: no host");
    std::string password;
    if (!readPassword(password)) return usageError("no password (TS_MARIADB_PASSWORD or standard input)");

    Item source = ts::send(ts::callFunction("TMARIADBDATASOURCE", {}), "New", {Item()});
    ts::send(source, "_lDisplayErrors", {false});
    bool connected = ts::send(source, "Connect", {Item::string(host), Item::integer(port), Item::string(o.user),
                                                  Item::string(password), Item::string(database)})
                         .asBool();
    int status = 0;
    if (!connected) {
        status = reportError(source);
    } else {
        for (const std::string& text : o.sql)
            if (!runMariadbText(source, text, out)) {
                status = reportError(source);
                break;
            }
    }
    std::fflush(stdout);
    ts::send(source, "End");
    return status;
}

}  // namespace

TS_COMMAND(sql, "run SQL statements on a SQLite database") {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "--mariadb" || a == "--user") {
            if (++i == args.size())
                return usageError(a == "--user" ? "--user needs a value" : "--mariadb needs a value");
            (a == "--user" ? o.user : o.mariadb) = args[i];
        } else if (a == "--password") {
            if (++i == args.size()) return usageError("--password needs a value");
            o.password = args[i];
            if (o.password == "-" && !std::getline(std::cin, o.password)) return usageError("no password on standard input");
        } else if (o.database.empty() && o.mariadb.empty()) {
            o.database = a;
        } else {
            o.sql.push_back(a);
        }
    }
    if (o.database.empty() && o.mariadb.empty()) return usageError("no database");
    if (o.sql.empty()) return usageError("no SQL");
    if (!o.mariadb.empty()) {
        if (!o.database.empty()) return usageError("a SQLite database and --mariadb together");
        // The password never comes from the command line.
        if (!o.password.empty()) return usageError("--password is for SQLite; MariaDB reads TS_MARIADB_PASSWORD");
        Printer out(o.json);
        return runMariadb(o, out);
    }

    Item source = ts::send(ts::callFunction("TSQLITEDATASOURCE", {}), "New", {Item(), Item::string(o.database)});
    ts::send(source, "_lDisplayErrors", {false});
    if (!o.password.empty()) ts::send(source, "SetPassword", {Item::string(o.password)});
    if (!ts::send(source, "Connect").asBool()) return reportError(source);
    Printer out(o.json);
    for (const std::string& text : o.sql)
        for (const std::string& statement : statements(text))
            if (!runStatement(source, statement, out)) {
                int status = reportError(source);
                ts::send(source, "End");
                return status;
            }
    std::fflush(stdout);
    ts::send(source, "End");
    return 0;
}
