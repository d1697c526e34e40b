// ZDbfDataSet, the dataset over one DBF table in a work area, is declared in
// dbf_dataset.cpp; its messages live in several files by what they do. Each
// file adds its messages (and any members only it uses) to the class being
// built through one declare function, called from the class's build.
#pragma once

#include "runtime/class_builder.h"

namespace ts::dbfds {

// Orders, seeks, scopes, filters, relations, sorting, GetTags, Locate/Continue.
void declareOrderMessages(ClassBuilder& b);
// Record and file locks, Append with reuse of deleted records, Delete/Recall,
// Pack/Zap/Reindex, the state stack, SaveToArray, GetRow, Clone.
void declareMaintenanceMessages(ClassBuilder& b);

}  // namespace ts::dbfds
