// The work-area commands as C++ calls: open a table in a work area
// (dbUseArea), create one (dbCreate), and find the area a command acts on.
// The language's functions in *_functions.cpp are thin wrappers over these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rdd/area_table.h"
#include "rdd/dbf_structure.h"

namespace ts::rdd {

struct UseOptions {
    bool newArea = true;
    std::string driver;               // "" = the default driver
    std::string file;
    std::string alias;                // "" = from the file name
    std::optional<bool> shared;       // unset: as SET EXCLUSIVE says
    bool readOnly = false;
};

// dbUseArea(): opens the table and selects its area. False on failure; a
// sharing conflict sets NetErr() instead of failing loudly when the error
// block lets it.
bool useArea(const UseOptions& opt);

// dbCreate(): writes a new empty table (and memo file). False after an
// error was raised.
bool createTable(std::string_view file, const std::vector<FieldDef>& fields, std::string_view driver);

// The file a table name stands for: SET DEFAULT in front of a bare name and
// the driver's extension when it has none.
std::string tableFileName(std::string_view name);

// The driver called by name ("" = the default); raises and returns null
// for an unknown one.
Driver* driverByName(std::string_view name);

// The current area for a command that needs a table; raises "Workarea not
// in use" (DBCMD/2001) and returns null without one.
WorkArea* usedArea(std::string_view operation);

}  // namespace ts::rdd
