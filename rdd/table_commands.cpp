#include "rdd/table_commands.h"

#include "rdd/file_names.h"
#include "rdd/rdd_error.h"
#include "runtime/set.h"

namespace ts::rdd {

namespace {

bool validAlias(std::string_view a) noexcept {
    if (a.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(a[0])) return false;
    for (char c : a)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return std::string(s);
}

}  // namespace

std::string tableFileName(std::string_view nameIn) {
    std::string name = trimmed(nameIn);
    const auto& set = settings();
    if (!set.defaultDir.empty() && name.find('/') == std::string::npos) {
        std::string dir = set.defaultDir;
        if (dir.back() != '/') dir += '/';
        name = dir + name;
    }
    if (set.defExtensions && extensionOf(name).empty()) name += ".dbf";
    return name;
}

Driver* driverByName(std::string_view name) {
    std::string n = trimmed(name);
    if (n.empty()) return &defaultDriver();
    Driver* d = findDriver(n);
    if (!d) raise(DriverError{"DBCMD", EG_ARG, kCmdArg, {}, n});
    return d;
}

WorkArea* usedArea(std::string_view operation) {
    WorkArea* a = currentArea();
    if (!a) raise(DriverError{"DBCMD", EG_NOTABLE, kCmdNoTable, {}, operation});
    return a;
}

bool useArea(const UseOptions& opt) {
    setNetErr(false);
    Driver* driver = driverByName(opt.driver);
    if (!driver) return false;
    std::string path = tableFileName(opt.file);
    std::string alias = upperAscii(trimmed(opt.alias.empty() ? stemOf(path) : std::string_view(opt.alias)));
    if (!validAlias(alias)) {
        raise(DriverError{"BASE", EG_BADALIAS, 1010, {}, alias});
        return false;
    }
    if (opt.newArea) {
        int n = freeArea();
        if (n == 0) {
            raise(DriverError{"DBCMD", EG_LIMIT, kSubLimit, path});
            return false;
        }
        selectArea(n);
    } else {
        closeArea(currentAreaNumber());
    }
    if (findAlias(alias)) {
        raise(DriverError{"BASE", EG_DUPALIAS, 1011, {}, alias});
        return false;
    }
    bool shared = opt.shared ? *opt.shared : !settings().exclusive;
    DbfTable::OpenResult result;
    auto table = DbfTable::open(path, *driver, shared, opt.readOnly, &result);
    if (!table) {
        if (result == DbfTable::OpenResult::SharingViolation) setNetErr(true);
        return false;
    }
    WorkArea& area = installArea(currentAreaNumber(), alias, std::move(table));
    area.goTop();
    return true;
}

bool createTable(std::string_view file, const std::vector<FieldDef>& fields, std::string_view driverName) {
    Driver* driver = driverByName(driverName);
    if (!driver) return false;
    std::string path = tableFileName(file);
    CreateOptions opt;
    opt.tableType = driver->tableType;
    opt.memoType = driver->memoType;
    TableLayout layout;
    FieldDefError err;
    if (!layoutFromFieldDefs(fields, opt, layout, err)) {
        int sub = err.genCode == EG_DATATYPE ? kSubDataType : err.genCode == EG_DATAWIDTH ? kSubDataWidth : kSubCreate;
        std::string field = err.row < fields.size() ? fields[err.row].name : std::string();
        raise(DriverError{driver->name, err.genCode, sub, path, field});
        return false;
    }
    return DbfTable::create(path, *driver, layout);
}

}  // namespace ts::rdd
