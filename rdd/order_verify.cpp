#include "rdd/order_verify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "rdd/cdx_order.h"
#include "rdd/index_key.h"
#include "rdd/ntx_order.h"
#include "rdd/table_commands.h"
#include "runtime/block.h"
#include "runtime/datetime.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/set.h"

namespace ts::rdd {

namespace {

Item call(std::string_view fn, std::initializer_list<Item> args = {}) { return callFunction(fn, args); }

// Bytes that sort as the order compares its keys. An NTX order compares its
// stored bytes, so both the stored and the recomputed keys are turned into
// those (numbers round to the key's decimals as the file keeps them); other
// orders compare values: text by unsigned bytes, numbers, dates, logicals.
// Numbers are taken to 15 significant digits, so that a value computed by
// another route (a currency field scaled from its integer) meets the double
// the index stored for it.
std::optional<std::string> sortable(const Item& v, const KeyFormat* ntxFormat) {
    if (ntxFormat) return ntxKeyBytes(v, *ntxFormat);
    if (v.isString()) return "C" + v.toStdString();
    if (v.isNumeric()) {
        char text[40];
        std::snprintf(text, sizeof text, "%.15g", v.asDouble());
        double d = std::strtod(text, nullptr);
        if (d == 0) d = 0;  // -0 and 0 are one key
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        bits = d < 0 ? ~bits : bits | (uint64_t(1) << 63);
        std::string s = "N";
        for (int i = 7; i >= 0; --i) s += char(bits >> (8 * i));
        return s;
    }
    if (v.isDateTime()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "D%010d%010d", v.julian(), v.millis());
        return std::string(buf);
    }
    if (v.isLogical()) return std::string(v.asBool() ? "LT" : "LF");
    return std::nullopt;
}

// A key for a message: text in quotes, other values as the program shows them.
std::string shown(const Item& v) {
    if (v.isString()) return "'" + v.toStdString() + "'";
    if (v.isDateTime()) return v.julian() ? dt::dtos(v.julian()) : "(empty date)";
    if (v.isLogical()) return v.asBool() ? ".T." : ".F.";
    if (v.isNumeric()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.16g", v.asDouble());
        return buf;
    }
    return "NIL";
}

struct Entry {
    std::string bytes;
    uint32_t recno;
    Item value;
};

}  // namespace

OrderIntegrity verifyOrder(int n) {
    OrderIntegrity v;
    WorkArea* area = currentArea();
    if (!area) return v;
    auto note = [&](const std::string& what) {
        if (v.mismatches.size() < kMaxMismatches) v.mismatches.push_back(what);
    };

    // Everything the walk changes is put back afterwards.
    Item wasDeleted = call("SET", {int(kSetDeleted), false});
    Item wasFocus = call("INDEXORD");
    Item wasRecno = call("RECNO");
    call("ORDSETFOCUS", {n});
    Item wasTop = call("ORDSCOPE", {0});
    Item wasBottom = call("ORDSCOPE", {1});
    call("ORDSCOPE", {0, Item()});
    call("ORDSCOPE", {1, Item()});
    struct Restore {
        Item deleted, focus, recno, top, bottom;
        ~Restore() {
            callFunction("ORDSCOPE", {0, top});
            callFunction("ORDSCOPE", {1, bottom});
            callFunction("ORDSETFOCUS", {focus});
            callFunction("DBGOTO", {recno});
            callFunction("SET", {int(kSetDeleted), deleted});
        }
    } restore{wasDeleted, wasFocus, wasRecno, wasTop, wasBottom};

    NtxOrder* ntx = dynamic_cast<NtxOrder*>(area->controlling());
    CdxOrder* cdx = dynamic_cast<CdxOrder*>(area->controlling());
    const KeyFormat* format = ntx ? &ntx->format() : nullptr;
    bool descending = call("ORDDESCEND").asBool();
    v.unique = (ntx && ntx->unique()) || (cdx && cdx->unique());
    // A CDX key ends in its record number, so equal keys follow record
    // order, turned round with the rest of a descending walk, and a walk
    // that breaks it is out of order. An NTX file keeps a key inserted later
    // after its equal keys, so there the record order is not checked.
    bool recnoInKey = cdx != nullptr;
    bool recnosDown = recnoInKey && descending;
    std::string direction = descending ? "keys descending" : "keys ascending";
    v.rule = direction + "; equal keys by record number " + (recnosDown ? "descending" : "ascending");
    if (v.unique)
        v.rule += "; one entry per key, pointing at a record carrying it (keys the table has but the order lacks are "
                  "counted in unique_keys_missing)";
    else if (!recnoInKey)
        v.rule += "; order of records inside a run of equal keys not checked";

    int64_t lastRec = call("LASTREC").asInt();
    // A damaged tree can lead round in a circle: no walk is longer than
    // every record twice.
    size_t limit = size_t(lastRec) * 2 + 2;

    std::vector<Entry> walked;
    for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP", {1})) {
        if (walked.size() >= limit) {
            note("the walk top to bottom does not end");
            break;
        }
        uint32_t r = uint32_t(call("RECNO").asInt());
        Item key = call("ORDKEYVAL");
        std::optional<std::string> bytes = sortable(key, format);
        if (!bytes) note("record " + std::to_string(r) + ": the order gives no key (" + shown(key) + ")");
        walked.push_back(Entry{bytes.value_or(std::string()), r, key});
        v.recnos.push_back(r);
    }
    v.entries = walked.size();

    std::vector<uint32_t> backward;
    for (call("DBGOBOTTOM"); !call("BOF").asBool() && !call("EOF").asBool(); call("DBSKIP", {-1})) {
        if (backward.size() >= limit) break;
        backward.push_back(uint32_t(call("RECNO").asInt()));
    }
    std::reverse(backward.begin(), backward.end());
    v.backwardWalkMatches = backward == v.recnos;
    if (!v.backwardWalkMatches) note("the walk bottom to top differs from the walk top to bottom");

    v.keycount = call("ORDKEYCOUNT").asInt();
    v.keycountMatches = v.keycount == int64_t(v.entries);
    if (!v.keycountMatches)
        note("ordKeyCount() is " + std::to_string(v.keycount) + ", the walk meets " + std::to_string(v.entries) + " keys");

    // The keys the records give, from the key and FOR expressions.
    std::string keyText = call("ORDKEY").toStdString();
    std::string forText = call("ORDFOR").toStdString();
    Item keyBlock = macro::compileBlock(keyText);
    Item forBlock = forText.find_first_not_of(' ') == std::string::npos ? Item() : macro::compileBlock(forText);
    std::vector<Entry> expected;
    for (int64_t r = 1; r <= lastRec; ++r) {
        call("DBGOTO", {Item(r)});
        if (!forBlock.isNil() && !evalBlock(forBlock, {}).asBool()) continue;
        Item key = evalBlock(keyBlock, {});
        std::optional<std::string> bytes = sortable(key, format);
        if (!bytes) {
            note("record " + std::to_string(r) + ": the key expression gives " + shown(key) + ", which no order keeps");
            continue;
        }
        expected.push_back(Entry{*bytes, uint32_t(r), key});
    }

    auto before = [&](const std::string& a, const std::string& b) { return descending ? b < a : a < b; };
    // Whether entry a comes before entry b in the strict sequence: by key in
    // walk direction, equal keys by record number.
    auto strictlyBefore = [&](const Entry& a, const Entry& b) {
        if (a.bytes != b.bytes) return before(a.bytes, b.bytes);
        return recnosDown ? b.recno < a.recno : a.recno < b.recno;
    };
    bool ordered = true;
    for (size_t i = 1; i < walked.size(); ++i) {
        const Entry& a = walked[i - 1];
        const Entry& b = walked[i];
        if (before(b.bytes, a.bytes)) {
            ordered = false;
            note("position " + std::to_string(i + 1) + ": key " + shown(b.value) + " of record " + std::to_string(b.recno) +
                 " comes after " + shown(a.value) + " of record " + std::to_string(a.recno));
        } else if (recnoInKey && a.bytes == b.bytes && !strictlyBefore(a, b)) {
            ordered = false;
            note("position " + std::to_string(i + 1) + ": record " + std::to_string(b.recno) + " comes after record " +
                 std::to_string(a.recno) + " with the equal key " + shown(b.value));
        }
    }

    auto byKeyThenRecno = [](const Entry& a, const Entry& b) { return a.bytes != b.bytes ? a.bytes < b.bytes : a.recno < b.recno; };
    std::vector<Entry> got = walked;
    std::sort(got.begin(), got.end(), byKeyThenRecno);
    std::sort(expected.begin(), expected.end(), byKeyThenRecno);
    bool sameEntries = true;
    if (v.unique) {
        std::set<std::string> keys;
        for (const Entry& e : expected) keys.insert(e.bytes);
        v.expectedEntries = keys.size();
        for (size_t i = 1; i < got.size(); ++i)
            if (got[i].bytes == got[i - 1].bytes) {
                sameEntries = false;
                note("key " + shown(got[i].value) + " is in the UNIQUE order more than once");
            }
        for (const Entry& e : got) {
            bool carried = std::binary_search(expected.begin(), expected.end(), e, byKeyThenRecno);
            if (!carried) {
                sameEntries = false;
                note("record " + std::to_string(e.recno) + ": the order holds key " + shown(e.value) + ", the record does not carry it");
            }
            keys.erase(e.bytes);
        }
        v.uniqueKeysMissing = keys.size();
    } else {
        v.expectedEntries = expected.size();
        size_t i = 0, j = 0;
        while (i < got.size() || j < expected.size()) {
            if (j >= expected.size() || (i < got.size() && byKeyThenRecno(got[i], expected[j]))) {
                sameEntries = false;
                note("record " + std::to_string(got[i].recno) + ": the order holds key " + shown(got[i].value) +
                     ", which the record does not give");
                ++i;
            } else if (i >= got.size() || byKeyThenRecno(expected[j], got[i])) {
                sameEntries = false;
                note("record " + std::to_string(expected[j].recno) + ": key " + shown(expected[j].value) + " is missing from the order");
                ++j;
            } else {
                ++i;
                ++j;
            }
        }
    }
    // The strict sequence: the records' keys fully sorted, a UNIQUE order
    // keeping for each key the lowest record number carrying it (the record
    // a build from scratch points at).
    std::vector<Entry> strict;
    for (const Entry& e : expected)
        if (!v.unique || strict.empty() || strict.back().bytes != e.bytes) strict.push_back(e);
    std::stable_sort(strict.begin(), strict.end(), strictlyBefore);
    v.strictSequenceMatches = strict.size() == walked.size() &&
                              std::equal(strict.begin(), strict.end(), walked.begin(), [](const Entry& a, const Entry& b) {
                                  return a.recno == b.recno && a.bytes == b.bytes;
                              });

    v.intact = sameEntries && ordered && v.keycountMatches && v.backwardWalkMatches && walked.size() < limit;
    return v;
}

}  // namespace ts::rdd
