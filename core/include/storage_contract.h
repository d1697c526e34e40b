// What the dataset core shares with the storage modules and the framework:
// the change codes every position or content change is announced with, the
// edit states of nEditRecord, and the layout of the field-info row through
// which every record engine describes a column.
//
// The classes themselves (ZDataSet, ZDataField, ZRecords) are reached by name
// through the class builder and answer messages; nothing here is needed to
// use them. A dataset class that keeps an engine of its own binds to its data
// source through bindDataSource.
#pragma once

#include <cstddef>

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts {

// nOperation of OnPreChange/OnPostChange, of the linked controls' Refresh and
// of the browse's DsNavigate.
enum ChangeCode : int {
    kChangeGoTop = 0,
    kChangeGoBottom = 1,
    kChangeGoTo = 2,
    kChangeKeyGoto = 3,
    kChangeSkip = 4,
    kChangeSeek = 5,
    kChangeLocate = 6,
    kChangeContinue = 7,
    kChangeAppended = 8,      // a new record was saved
    kChangeDelete = 9,
    kChangeSaved = 10,        // an edited record was saved, or an edit cancelled
    kChangeGeneral = 11,      // filter, sort, record id, order, scope...
    kChangeRefresh = 12,      // refresh keeping the position
    kChangeRefreshFull = 13,
    kChangeRefreshCurrent = 14,
};

// nEditRecord besides a record number n > 0 (editing record n).
constexpr int kEditNone = 0;
constexpr int kEditAppend = -1;

// Items of a field-info row (0-based here, 1 to 13 in the language).
enum FieldInfoItem : size_t {
    kInfoName,
    kInfoSQLType,
    kInfoType,
    kInfoSQLLen,
    kInfoLen,
    kInfoSQLDec,
    kInfoDec,
    kInfoAllowsNull,
    kInfoEditable,
    kInfoDefValue,
    kInfoAutoInc,
    kInfoPrimaryKey,
    kInfoTable,
    kFieldInfoSize
};

namespace dataset {

// SetDataSource(odata_source, lCheckKind) of ZDataSet: registers the dataset
// with the source (and off the previous one), which then takes its errors.
// A dataset bound this way closes, takes its engine from the source
// (GetRecords) and opens again if it was open; one with ownEngine keeps its
// engine, its rows and its open state.
Item bindDataSource(const Item& self, Args args, bool ownEngine);

}  // namespace dataset

}  // namespace ts
