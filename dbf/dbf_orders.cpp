// ZDbfDataSet: the controlling order and its queries, seeks, index files and
// tags, scopes, filters, relations, sorting by temporary tags, Locate and
// Continue. Every call works in the dataset's own work area.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cgi/cgi_shell.h"
#include "core/include/storage_contract.h"
#include "dbf/dbf_orders.h"
#include "dbf/dbf_dataset.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/macro/macro.h"
#include "runtime/ops.h"
#include "runtime/set.h"

namespace ts::dbfds {

using dataset::messageText;

// Builds a warning-severity error that cannot be defaulted, with this subsystem name and the given
// description, operation and file, and raises it through launchError. OrdSetFocus calls it for a
// missing order and Seek for a hard miss.
void warn(const std::string& description, const std::string& operation, const std::string& fileName) {
    ErrorInfo e;
    e.subSystem = "Tesmar: TRddDataSource";
    e.severity = ES_WARNING;
    e.canDefault = false;
    e.description = description;
    e.operation = operation;
    e.fileName = fileName;
    launchError(makeError(e));
}

// Returns NIL, NIL when no progress object is given; Reindex and AddTag pass the pair on as the
// eval block and step of ORDCONDSET.
std::pair<Item, Item> progressBlock(const Item& progress, double records) {
    if (!progress.isObject()) return {Item(), Item()};
    call(progress, TS_MSG("_nMin"), Item::integer(0));
    call(progress, TS_MSG("_nValue"), Item::integer(0));
    call(progress, TS_MSG("_nStep"), Item::integer(1));
    // The bar is capped at 100 steps. For 2500 records, every = ROUND(25 + 0.5, 0) = 26, so the
    // block runs about 96 times. For 50 records the maximum is 50 and the step is 1.
    int64_t every = 1;
    if (records > 100) {
        every = callFunction("ROUND", {Item::number(records / 100 + 0.5), Item::integer(0)}).asInt();
        call(progress, TS_MSG("_nMax"), Item::integer(100));
    } else {
        call(progress, TS_MSG("_nMax"), Item::number(records));
    }
    // The block only moves the bar one step and returns true. The progress object is captured in
    // the block, so it must outlive the indexing.
    Item block = makeBlock(
        [](NativeBlock& b, Args) {
            const Item& p = b.captured[0];
            call(p, TS_MSG("_nValue"), ops::add(call(p, TS_MSG("nValue")), Item::integer(1)));
            return Item::logical(true);
        },
        {progress});
    return {block, Item::integer(every)};
}

namespace {

std::string text(const Item& v) { return std::string(v.str()); }
std::string lt(int id) { return text(messageText(id)); }

// --- orders ----------------------------------------------------------------------------

// OrdSetFocus(xOrder, cBag, lCheck, lNotify, lNoBrowse): the name of the order
// controlling before.
Item ordSetFocus(const Item& self, Args args) {
    // With no open area the answer is the empty name, and nothing is checked or announced.
    if (!usedArea(self)) return Item("");
    const Item& order = args[0];
    Item before;
    bool missing = false;
    {
        InArea in(self);
        // A NIL order only queries. A numeric 0 selects the natural order. Anything else is looked
        // up in the bag given as cBag.
        if (order.isNil())
            before = fn(TS_MSG("ORDSETFOCUS"));
        else if (order.isNumeric() && order.asInt() == 0)
            before = fn(TS_MSG("ORDSETFOCUS"), Item::integer(0));
        else
            before = fn(TS_MSG("ORDSETFOCUS"), order, args[1]);
        // The driver keeps the previous order when the one asked for does not
        // exist; the dataset leaves none controlling then, as the language's
        // drivers do.
        if (!isEmpty(order)) {
            // A numeric order is its own number. A name is resolved in cBag. The order counts as
            // missing when it resolves to no number, or when the driver did not switch to it.
            Item number = order.isNumeric() ? order : fn(TS_MSG("ORDNUMBER"), order, args[1]);
            missing = number.asInt() <= 0 || fn(TS_MSG("INDEXORD")).asInt() != number.asInt();
            if (missing) fn(TS_MSG("ORDSETFOCUS"), Item::integer(0));
        }
    }
    // The warning is raised only when lCheck is true, which is the default. Its file part is the
    // data source's cConnect and the dataset's cName joined with a backslash.
    if (missing && args.logical(2, true)) {
        Item source = member(self, g_slot.oDataSource);
        std::string file = source.isObject() ? text(call(source, TS_MSG("cConnect"))) : std::string();
        warn(lt(32893) + " " + aliasOf(self), lt(32894) + " " + toString(order),
             file + "\\" + text(member(self, g_slot.cName)));
    }
    // Controls hear of the change only when an order was actually asked for. The browse is told to
    // drop its own ordering unless lNoBrowse is true.
    if (notifying(self, args, 3) && !order.isNil()) {
        updateControls(self, kChangeGeneral);
        Item browse = member(self, g_slot.oDBBrowse);
        if (!args.logical(4, false) && !browse.isNil()) call(browse, TS_MSG("OrderOff"));
    }
    return before;
}

// The order queries: the function of the same name with the arguments given.
template <const char* Name>
Item orderQuery(const Item& self, Args args) {
    // Returns NIL without an open area. Otherwise the arguments reach the function of the same
    // name unchanged.
    if (!usedArea(self)) return Item();
    InArea in(self);
    return callFunction(TS_MSG(Name), args);
}
// The names are arrays with static storage, so that their addresses can serve as the template
// argument of orderQuery.
constexpr char kOrdName[] = "ORDNAME", kOrdNumber[] = "ORDNUMBER", kOrdKey[] = "ORDKEY", kOrdFor[] = "ORDFOR",
               kOrdBagName[] = "ORDBAGNAME", kOrdKeyVal[] = "ORDKEYVAL", kOrdCount[] = "ORDCOUNT";

// --- seeks -----------------------------------------------------------------------------

Item clearScope(const Item& self, Args args);
// These are declared ahead because Seek's forced mode clears and restores the filter and scope
// before they are defined.
Item setScope(const Item& self, Args args);
Item filter(const Item& self, Args args);

// Seek(xKey, lSoft, lLast, lError, lForce): found.
Item seek(const Item& self, Args args) {
    if (!usedArea(self)) return Item::logical(false);
    const Item& key = args[0];
    // When lSoft is not given, it follows SET SOFTSEEK.
    bool soft = args.logical(1, settings().softSeek);
    bool last = args.logical(2, false);
    bool force = args.logical(4, false);
    Item filterText, scope;
    // A forced seek clears the filter and the controlling order's scope without going top or
    // notifying. It keeps the old filter text and the {top, bottom} pair so they can be put back
    // afterwards.
    if (force) {
        Item clear[] = {Item(""), Item::logical(false), Item::logical(false)};
        filterText = filter(self, Args(clear, 3));
        Item quiet[] = {Item::logical(false)};
        scope = clearScope(self, Args(quiet, 1));
    }
    // Linked controls are told of the seek before the pointer moves; updateControls later reports
    // the key and the result.
    changePos(self, kChangeSeek, key);
    bool found;
    uint32_t before;
    {
        InArea in(self);
        // The record is remembered so that a hard miss can return to it. It is 0 when the area has
        // no driver area.
        before = in.area() ? in.area()->recNo() : 0;
        found = fn(TS_MSG("DBSEEK"), key, soft, last).asBool();
    }
    // The warning needs a hard seek that missed and lError set; a soft seek never warns.
    if (!soft && !found && args.logical(3, false))
        warn(lt(32895) + " " + aliasOf(self), lt(32896) + " " + toString(key));
    // The filter and scope are restored with lGoTop and lNotify false, so the record the seek
    // reached stays current. The scope goes back onto whatever order controls now.
    if (force) {
        if (!isEmpty(filterText)) {
            Item again[] = {filterText, Item::logical(false), Item::logical(false)};
            filter(self, Args(again, 3));
        }
        if (scope.isArray()) {
            Item again[] = {scope.arr()[0], scope.arr()[1], Item::logical(false), Item::logical(false)};
            setScope(self, Args(again, 4));
        }
    }
    // A hard miss returns to the remembered record. A soft seek stays wherever the driver left it.
    if (!found && !soft) call(self, TS_MSG("Goto"), Item::integer(before), false);
    updateControls(self, kChangeSeek, key, found);
    return Item::logical(found);
}

// ForcedSeek is a hard, first-match seek that warns on a miss and ignores the filter and scope
// while it looks.
Item forcedSeek(const Item& self, Args args) {
    Item a[] = {args[0], Item::logical(false), Item::logical(false), Item::logical(true), Item::logical(true)};
    return seek(self, Args(a, 5));
}

// CompleteSeek passes its four arguments through and always forces.
Item completeSeek(const Item& self, Args args) {
    Item a[] = {args[0], args[1], args[2], args[3], Item::logical(true)};
    return seek(self, Args(a, 5));
}

// --- tags and index files ----------------------------------------------------------------

// Words of more than two letters capitalised, shorter ones in lower case; the
// text ends at the first empty word (two blanks in a row, a leading blank).
std::string capitalize(std::string_view value) {
    // For example, "CUST NO  X" gives "Cust no": "no" has only two letters, and the double blank
    // ends the text before "X". An empty text or one with a leading blank gives "".
    std::string out;
    size_t at = 0;
    // A trailing blank makes `at` equal to the size, which yields an empty word and stops the
    // loop. Without a trailing blank, `at` passes the size and the loop ends.
    while (at <= value.size()) {
        size_t end = value.find(' ', at);
        if (end == std::string_view::npos) end = value.size();
        std::string_view word = value.substr(at, end - at);
        if (word.empty()) break;
        std::string w = cdp::lower(word);
        if (w.size() > 2) w[0] = char(cdp::upper(uint8_t(w[0])));
        if (!out.empty()) out += ' ';
        out += w;
        at = end + 1;
    }
    return out;
}

// GetTags(lNoTemp, lCapitalize): the names of the open orders.
Item getTags(const Item& self, Args args) {
    if (!usedArea(self)) return Array::make();
    bool noTemp = args.logical(0, true);
    bool capital = args.logical(1, true);
    Item tags = Array::make();
    InArea in(self);
    // Orders are numbered from 1 until ORDNAME returns an empty name. Skipping a name that starts
    // with "_" hides the tags Sort makes, since their names begin that way.
    for (int64_t n = 1;; ++n) {
        std::string name = text(fn(TS_MSG("ORDNAME"), Item::integer(n)));
        if (name.empty()) break;
        if (noTemp && name[0] == '_') continue;
        tags.arr().push(Item(capital ? capitalize(name) : name));
    }
    return tags;
}

// An index file as the data source places it: in its directory unless the
// name carries one.
Item placedIndex(const Item& self, const Item& file) {
    // A name holding either kind of slash is kept as given. Otherwise it is joined with "/" to the
    // data source's cConnect; with no source or an empty directory the bare name is used.
    std::string name = text(file);
    if (name.find('\\') != std::string::npos || name.find('/') != std::string::npos) return file;
    Item source = member(self, g_slot.oDataSource);
    std::string dir = source.isObject() ? text(call(source, TS_MSG("cConnect"))) : std::string();
    return dir.empty() ? file : Item(dir + "/" + name);
}

// AddIdxFile(cFile): listed once, and opened at once while the table is open.
Item addIdxFile(const Item& self, Args args) {
    // Anything other than a string is ignored. A file already listed, compared as exact text, is
    // neither added again nor reopened.
    const Item& file = args[0];
    if (!file.isString()) return Item();
    Item list = member(self, g_dbf.aIdxFiles);
    if (!list.isArray()) {
        list = Array::make();
        setMember(self, g_dbf.aIdxFiles, list);
    }
    for (const Item& f : itemsOf(list))
        if (f.isString() && f.str() == file.str()) return Item();
    list.arr().push(file);
    // The list keeps the name as given. The placed path is used only when the file is opened now.
    if (workArea(self)) {
        InArea in(self);
        fn(TS_MSG("ORDLISTADD"), placedIndex(self, file));
    }
    return Item();
}

// The file name's own path with the driver's bag extension. Without an open area it is "".
Item defIdxFile(const Item& self, Args) {
    if (!usedArea(self)) return Item("");
    Item ext;
    {
        InArea in(self);
        ext = fn(TS_MSG("ORDBAGEXT"));
    }
    return call(member(self, g_dbf.oFileName), TS_MSG("WithExtension"), ext);
}

// AddTag(cTag, cKey, cFor, cBag, oProgress, lTemporary, lUnique)
Item addTag(const Item& self, Args args) {
    if (!usedArea(self)) return Item();
    const Item& tag = args[0];
    const Item& key = args[1];
    const Item& forText = args[2];
    // With no cBag, the tag goes into the table's default bag from DefIdxFile.
    Item bag = args.passed(3) ? args[3] : defIdxFile(self, Args());
    InArea in(self);
    auto [evalBlock, every] = progressBlock(args[4], double(in.area() ? in.area()->recCount() : 0));
    // A FOR condition is compiled only when its text is given. Both the text and the block reach
    // ORDCONDSET, so the order keeps the condition as text.
    Item forBlock = forText.isNil() ? Item() : blockOf(text(forText));
    // The condition list is positional. Its last entry carries lTemporary, and the progress block
    // and step sit in the eval slots.
    ArgList cond{forText,      forBlock, Item(), Item(), evalBlock, every, Item(), Item(), Item(), Item(),
                 Item::logical(false), Item(), Item::logical(true), Item::logical(false), Item::logical(false),
                 Item::logical(false), Item(), Item::logical(args.logical(5, false))};
    callFunction(TS_MSG("ORDCONDSET"), cond);
    // The key is passed both as text and as a compiled block. lUnique defaults to false.
    fn(TS_MSG("ORDCREATE"), bag, tag, key, blockOf(text(key)), Item::logical(args.logical(6, false)));
    return Item();
}

// DelTag(cTag, cBag)
Item delTag(const Item& self, Args args) {
    if (!usedArea(self)) return Item();
    // As in AddTag, a missing cBag means the default bag.
    Item bag = args.passed(1) ? args[1] : defIdxFile(self, Args());
    InArea in(self);
    fn(TS_MSG("ORDDESTROY"), args[0], bag);
    return Item();
}

// Where this program keeps its temporary tag files: a directory of its own.
// Programs started alike open their tables in the same area numbers, so a
// shared place would have them write into one another's bags.
const std::string& privateDir() {
    // The directory is cached per process id, so a forked child makes one of its own rather than
    // sharing its parent's. An empty TMPDIR counts as unset.
    static pid_t owner = 0;
    static std::string dir;
    if (owner != getpid()) {
        owner = getpid();
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tsdataXXXXXX";
        // When mkdtemp fails the directory is empty, and tempTagFile falls back to the bare file
        // name.
        dir = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    return dir;
}

// The temporary tag file of the dataset's area: TSTMP007.CDX for area 7.
Item tempTagFile(const Item& self) {
    rdd::WorkArea* a = workArea(self);
    char name[32];
    // A dataset without a work area uses area 0. Areas above 999 simply widen the number, for
    // example TSTMP1234.CDX, which still fits the buffer.
    std::snprintf(name, sizeof name, "TSTMP%03d.CDX", a ? a->number() : 0);
    const std::string& dir = privateDir();
    return Item(dir.empty() ? std::string(name) : dir + "/" + name);
}

Item addTempTag(const Item& self, Args args) {
    // The progress object moves from the fourth argument to AddTag's fifth slot. The bag is the
    // area's temporary file, and the tag is always made temporary.
    Item a[] = {args[0], args[1], args[2], tempTagFile(self), args[3], Item::logical(true)};
    return addTag(self, Args(a, 6));
}

// DelTempTag(cTag): the tag destroyed; a file left without tags goes too.
Item delTempTag(const Item& self, Args args) {
    Item bag = tempTagFile(self);
    Item a[] = {args[0], bag};
    delTag(self, Args(a, 2));
    bool empty;
    {
        InArea in(self);
        // Once the tag is gone, the tags still left in the bag are counted.
        empty = fn(TS_MSG("ORDCOUNT"), bag).asInt() == 0;
    }
    if (empty) {
        std::error_code ec;
        // Removal errors are ignored through the error code, so a file that is missing or in use
        // is left as it is.
        std::filesystem::remove(std::string(bag.str()), ec);
    }
    return Item();
}

// --- scopes ----------------------------------------------------------------------------

// The index of the scope entry of an order in aScopes, -1 when none.
long scopeEntry(const Item& scopes, std::string_view order) {
    // Names are compared as exact text, and the first match wins. SetScope keeps a single entry
    // per order.
    const auto& items = scopes.arr().items;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& e = items[i];
        if (e.isArray() && e.arr().size() > 0 && e.arr()[0].isString() && e.arr()[0].str() == order) return long(i);
    }
    return -1;
}

Item scopes(const Item& self) {
    // The list is created on first use and stored, so later changes through the returned item
    // reach the member.
    Item list = member(self, g_dbf.aScopes);
    if (!list.isArray()) {
        list = Array::make();
        setMember(self, g_dbf.aScopes, list);
    }
    return list;
}

// SetScope(xTop, xBottom, lGoTop, lNotify)
Item setScope(const Item& self, Args args) {
    if (!usedArea(self)) return Item();
    Item top = args[0];
    // The bottom defaults to the top only when no second argument is passed, which gives a
    // single-key scope.
    Item bottom = args.passed(1) ? args[1] : top;
    Item order;
    {
        InArea in(self);
        order = fn(TS_MSG("ORDNAME"));
        // Both bounds go onto the controlling order: 0 is the top and 1 the bottom. The order's
        // name is read first so the scope can be recorded under it.
        fn(TS_MSG("ORDSCOPE"), Item::integer(0), top);
        fn(TS_MSG("ORDSCOPE"), Item::integer(1), bottom);
    }
    // The move to the top (default on) happens before the scope list is updated.
    if (args.logical(2, true)) call(self, TS_MSG("GoTop"));
    Item list = scopes(self);
    // The entry is {order name, top, bottom}. It replaces the order's earlier entry or is
    // appended. RestoreState and Clone read this list.
    Item entry = Array::of({order, top, bottom});
    long at = scopeEntry(list, order.str());
    if (at < 0)
        list.arr().push(entry);
    else
        list.arr().items[size_t(at)] = entry;
    if (notifying(self, args, 3)) updateControls(self, kChangeGeneral);
    return Item();
}

// GetScope(xOrder): {top, bottom} of the order's scope, {} when it has none.
Item getScope(const Item& self, Args args) {
    Item order = args[0];
    // NIL means the controlling order and a number means the order at that position. Both need an
    // open area to find the name; a string name is looked up in the list even without one.
    if (order.isNil() || order.isNumeric()) {
        if (!usedArea(self)) return Array::make();
        InArea in(self);
        order = order.isNil() ? fn(TS_MSG("ORDNAME")) : fn(TS_MSG("ORDNAME"), order);
    }
    Item list = scopes(self);
    long at = order.isString() ? scopeEntry(list, order.str()) : -1;
    if (at < 0) return Array::make();
    const Item& e = list.arr()[size_t(at)];
    return Array::of({e.arr()[1], e.arr()[2]});
}

// ClearScope(lNotify): the pair that was set on the controlling order, or NIL.
Item clearScope(const Item& self, Args args) {
    if (!usedArea(self)) return Item();
    Item order;
    {
        InArea in(self);
        order = fn(TS_MSG("ORDNAME"));
        // Both driver bounds are cleared even when the list has no entry for the order.
        fn(TS_MSG("ORDSCOPE"), Item::integer(0), Item());
        fn(TS_MSG("ORDSCOPE"), Item::integer(1), Item());
    }
    Item list = scopes(self);
    Item pair;
    long at = scopeEntry(list, order.str());
    if (at >= 0) {
        const Item& e = list.arr()[size_t(at)];
        pair = Array::of({e.arr()[1], e.arr()[2]});
        // The entry is removed, so that GetScope and a later RestoreState no longer see it. The
        // pair returned lets Seek put the scope back.
        list.arr().items.erase(list.arr().items.begin() + at);
    }
    if (notifying(self, args, 0)) updateControls(self, kChangeGeneral);
    return pair;
}

// --- relations -----------------------------------------------------------------------------

// SetRelation(cExpr, oChild, lAdditive, lScoped)
Item setRelation(const Item& self, Args args) {
    std::string expr = text(args[0]);
    const Item& child = args[1];
    bool open = workArea(self) != nullptr;
    // lAdditive defaults to true. A false value empties the recorded list and drops the driver's
    // relations before the new one is added.
    if (!args.logical(2, true)) {
        setMember(self, g_dbf.aRelations, Array::make());
        if (open) {
            InArea in(self);
            fn(TS_MSG("DBCLEARREL"));
        }
    }
    // An unqualified expression is tied to this dataset's alias. With alias INV, "CUSTNO" becomes
    // "INV->CUSTNO" and "Str(N)" becomes "INV->(Str(N))".
    if (expr.find("->") == std::string::npos)
        expr = aliasOf(self) + (expr.find('(') != std::string::npos ? "->(" + expr + ")" : "->" + expr);
    Item list = member(self, g_dbf.aRelations);
    if (!list.isArray()) {
        list = Array::make();
        setMember(self, g_dbf.aRelations, list);
    }
    // Each {child, expression} is recorded even while the table is closed. Clone replays this list
    // on its own area.
    list.arr().push(Array::of({child, Item(expr)}));
    if (open) {
        Item childAlias = call(child, TS_MSG("cAlias"));
        InArea in(self);
        // lScoped defaults to false.
        fn(TS_MSG("DBSETRELATION"), childAlias, blockOf(expr), Item(expr), Item::logical(args.logical(3, false)));
    }
    return Item();
}

Item clearRelations(const Item& self, Args) {
    if (workArea(self)) {
        InArea in(self);
        fn(TS_MSG("DBCLEARREL"));
    }
    // The recorded list is emptied even when no area is open.
    setMember(self, g_dbf.aRelations, Array::make());
    return Item();
}

// --- filters -------------------------------------------------------------------------------

// Filter(cFilter, lGoTop, lNotify, lNoBrowse): the filter text active before.
Item filter(const Item& self, Args args) {
    if (!usedArea(self)) return Item("");
    Item before;
    const Item& wanted = args[0];
    {
        InArea in(self);
        // The previous filter text is what every call returns. A NIL filter returns it at once and
        // changes nothing.
        before = fn(TS_MSG("DBFILTER"));
        if (wanted.isNil()) return before;
        // An empty text clears the filter. Any other text is compiled into a block and set along
        // with its text.
        if (isEmpty(wanted))
            fn(TS_MSG("DBCLEARFILTER"));
        else
            fn(TS_MSG("DBSETFILTER"), blockOf(text(wanted)), wanted);
    }
    bool notify = notifying(self, args, 2);
    // The move to the top (on by default) is itself silent unless lNotify is true.
    if (args.logical(1, true)) call(self, TS_MSG("GoTop"), notify);
    if (notify) updateControls(self, kChangeGeneral);
    Item browse = member(self, g_slot.oDBBrowse);
    // Unless lNoBrowse is true, the browse's cOrgFilter becomes this text; GetFilterExp then
    // starts from it when joining the column filters.
    if (!args.logical(3, false) && !browse.isNil()) call(browse, TS_MSG("_cOrgFilter"), wanted);
    return before;
}

Item setFilter(const Item& self, Args args) {
    // SetFilter passes its three arguments straight through to Filter.
    Item a[] = {args[0], args[1], args[2]};
    return filter(self, Args(a, 3));
}

Item clearFilter(const Item& self, Args args) {
    // ClearFilter's arguments shift one place, since the filter text is fixed to "".
    Item a[] = {Item(""), args[0], args[1]};
    return filter(self, Args(a, 3));
}

// --- sorting ---------------------------------------------------------------------------------

bool endsWithWord(const std::string& s, std::string_view word) {
    // The word must follow a blank and is compared in upper case. "NAME desc" matches, while
    // "NAMEDESC" and "DESC" alone do not.
    if (s.size() < word.size() + 1) return false;
    return s[s.size() - word.size() - 1] == ' ' && cdp::upper(s.substr(s.size() - word.size())) == word;
}

// Sort(cExpr, lGoTop, lDescend, cFor, oProgress): the records in the order of
// an expression, through a temporary tag of the sort file.
Item sort(const Item& self, Args args) {
    if (!usedArea(self)) return Item::logical(false);
    std::string expr = text(args[0]);
    bool descend = args.logical(2, false);
    bool ads;
    {
        InArea in(self);
        // The driver counts as ADS when its RDD name contains "ADS".
        ads = text(fn(TS_MSG("RDDNAME"))).find("ADS") != std::string::npos;
    }
    // A trailing "ASC" is removed together with its blank, which is four characters; a trailing
    // "DESC" takes five and turns descending on.
    if (endsWithWord(expr, "ASC")) expr.resize(expr.size() - 4);
    if (endsWithWord(expr, "DESC")) {
        expr.resize(expr.size() - 5);
        descend = true;
    }
    // Under ADS the descending order is built into the key with Descend(), so its tag differs from
    // the ascending one. Other drivers share one tag and flip its direction after building.
    if (ads && descend) expr = "Descend( " + expr + ")";
    // The tag name is "_" followed by up to 9 decimal digits of the CRC32 of the expression. The
    // same expression finds the same tag again, and the leading "_" keeps it out of GetTags.
    std::string digits = text(callFunction("LTRIM", {callFunction("STR", {callFunction("HB_CRC32", {Item(expr)})})}));
    Item tag("_" + digits.substr(0, 9));

        // The sort file is chosen once per dataset, through the file name's Unique with "TMP" and
        // the first six letters of the alias. A single leading backslash is dropped, while a
        // doubled one is kept.
        if (isEmpty(member(self, g_dbf.cSortFile))) {
        std::string prefix = aliasOf(self).substr(0, 6);
        std::string file = text(call(member(self, g_dbf.oFileName), TS_MSG("Unique"), "TMP", Item(prefix)));
        if (file.size() > 1 && file[0] == '\\' && file[1] != '\\') file.erase(0, 1);
        setMember(self, g_dbf.cSortFile, Item(file));
    }
    Item sortFile = member(self, g_dbf.cSortFile);
    bool made = true;
    // An existing tag in the sort file is reused without being rebuilt.
    bool exists = call(self, TS_MSG("OrdNumber"), tag, sortFile).asInt() > 0;
    if (!exists) {
        dataset::BusyScope busy;
        // Any error raised while building is caught and turns into a false result.
        made = guarded(
                   [&] {
                       Item a[] = {tag, Item(expr), args[3], sortFile, args[4], Item::logical(true)};
                       addTag(self, Args(a, 6));
                       return Item::logical(true);
                   },
                   [](Item) { return Item::logical(false); })
                   .asBool();
    }
    if (!made) return Item::logical(false);
    if (!ads) {
        InArea in(self);
        // Other drivers set the direction on the shared tag every time, so a sort reused with the
        // other direction flips it.
        fn(TS_MSG("ORDDESCEND"), tag, Item(), Item::logical(descend));
    }
    // The browse keeps its ordering state, since lNoBrowse is passed as true.
    call(self, TS_MSG("OrdSetFocus"), tag, Item(), Item(), Item(), true);
    if (args.logical(1, true)) call(self, TS_MSG("GoTop"));
    return Item::logical(true);
}

// --- locating ----------------------------------------------------------------------------------

// Locate(cExpr, lRest, lNotify): found.
Item locate(const Item& self, Args args) {
    if (!usedArea(self)) return Item::logical(false);
    bool notify = notifying(self, args, 2);
    // Controls are told before and after only when notifying is on.
    if (notify) changePos(self, kChangeLocate, args[0]);
    bool found;
    {
        InArea in(self);
        // The expression text is compiled into a FOR block. The second argument is passed as
        // __DBLOCATE's fifth argument.
        fn(TS_MSG("__DBLOCATE"), blockOf(text(args[0])), Item(), Item(), Item(), args[1]);
        found = fn(TS_MSG("FOUND")).asBool();
    }
    if (notify) updateControls(self, kChangeLocate, args[0], found);
    return Item::logical(found);
}

// Continue(lNotify): found; linked controls hear of it in every case.
Item continueLocate(const Item& self, Args args) {
    if (!usedArea(self)) return Item::logical(false);
    // Only the announcement before the move depends on lNotify. The report after it is always
    // sent.
    if (notifying(self, args, 0)) changePos(self, kChangeContinue);
    bool found;
    {
        InArea in(self);
        fn(TS_MSG("__DBCONTINUE"));
        found = fn(TS_MSG("FOUND")).asBool();
    }
    updateControls(self, kChangeContinue, found);
    return Item::logical(found);
}

}  // namespace

void declareOrderMessages(ClassBuilder& b) {
    b.method("OrdSetFocus", &ordSetFocus);
    b.method("OrdName", &orderQuery<kOrdName>);
    b.method("OrdNumber", &orderQuery<kOrdNumber>);
    b.method("OrdKey", &orderQuery<kOrdKey>);
    b.method("OrdFor", &orderQuery<kOrdFor>);
    b.method("OrdBagName", &orderQuery<kOrdBagName>);
    b.method("OrdKeyVal", &orderQuery<kOrdKeyVal>);
    b.method("OrdCount", &orderQuery<kOrdCount>);
    b.method("Seek", &seek);
    b.method("ForcedSeek", &forcedSeek);
    b.method("CompleteSeek", &completeSeek);
    b.method("GetTags", &getTags);
    b.method("AddIdxFile", &addIdxFile);
    b.method("AddTag", &addTag);
    b.method("DelTag", &delTag);
    // DeleteTag is a second name for DelTag.
    b.method("DeleteTag", &delTag);
    b.method("AddTempTag", &addTempTag);
    b.method("DelTempTag", &delTempTag);
    b.method("SetScope", &setScope);
    b.method("GetScope", &getScope);
    b.method("ClearScope", &clearScope);
    b.method("SetRelation", &setRelation);
    b.method("ClearRelations", &clearRelations);
    b.method("Filter", &filter);
    b.method("SetFilter", &setFilter);
    b.method("ClearFilter", &clearFilter);
    b.method("Sort", &sort);
    b.method("Locate", &locate);
    b.method("Continue", &continueLocate);
    // GetFilterExp and GetSeekExp are registered here too, as part of the order messages.
    declareFilterTextMessages(b);
    // DefIdxFile is registered as protected, unlike the others.
    b.method("DefIdxFile", &defIdxFile, kScopeProtected);
}

}  // namespace ts::dbfds
