// What the dataset tests share: a data source, a record engine with rows, a
// linked control that records what it receives, event recorders and an error
// block that collects errors instead of throwing them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/args.h"
#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts::testing {

inline Item msg(const Item& obj, std::string_view name, std::initializer_list<Item> args = {}) {
    return send(obj, name, args);
}

// The sample table: ID N(5), NAME C(20), AMOUNT N(10,2), MOREDATA M, six rows.
Item sampleStructure();
Item sampleRows();
// A field-info row.
Item infoRow(const char* name, const char* type, int len, int dec, Item defValue);

// TTestSource: a TDataSource whose GetRecords makes a TTestRecords engine with
// the source's aNextRows and aNextStruct (copied, so every engine has its
// own), and whose Connect fails while lConnectResult is .F.
Item newSource(Item rows = sampleRows(), Item structure = sampleStructure());
// A Tdataset over a new source (or the one given), created with the name.
Item newDataset(const Item& source = newSource(), const char* name = "customer");
Item openDataset(const Item& source = newSource());

// TTestControl: records every message it does not answer itself as {NAME,
// args...} in aLog; Handle() gives nHandle (1 unless changed); odata_field
// and odataset are members.
Item newControl(const Item& field = Item(), int handle = 1);
// The names of the logged messages, "NAME(a1,a2...)" with the arguments as
// TOSTRING shows them.
std::vector<std::string> controlLog(const Item& control);
void clearLog(const Item& control);

// Handlers on the named events of obj that append "EVENT(a1,a2...)" to log;
// result, when given, is what each handler returns.
void recordEvents(const Item& obj, std::initializer_list<const char*> events, std::vector<std::string>& log,
                  Item result = Item());
// A handler for one event, returning result.
void onEvent(const Item& obj, const char* event, Item result);

// "SUBSYSTEM/SUBCODE:DESCRIPTION" of each error the error block received
// while the object lives; the block returns NIL, so operations go on.
class CollectErrors {
public:
    CollectErrors();
    ~CollectErrors();
    const std::vector<Item>& errors() const { return *errors_; }
    std::vector<std::string> texts() const;

private:
    Item saved_;
    std::shared_ptr<std::vector<Item>> errors_;
};

std::string text(const Item& v);

// "SUBSYSTEM/GENCODE/SUBCODE:OPERATION" of the runtime error fn raises under
// the default error block, or "" when it raises none.
template <class Fn>
std::string raised(Fn fn) {
    try {
        fn();
    } catch (const RuntimeError& e) {
        const Item& err = e.error();
        return send(err, "SubSystem", {}).toStdString() + "/" + std::to_string(errorGenCode(err)) + "/" +
               std::to_string(errorSubCode(err)) + ":" + send(err, "Operation", {}).toStdString();
    }
    return "";
}

}  // namespace ts::testing
