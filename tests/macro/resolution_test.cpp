// How names resolve and where values go: block parameters before fields
// before memvars, fields through the work-area hooks, aliases, memvars made by
// assignment, arguments by reference, macro substitution, message sends to a
// class built here, and the call stack a macro block runs on.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/fields.h"
#include "runtime/functions.h"
#include "runtime/macro/case_table.h"
#include "runtime/macro/macro.h"
#include "runtime/memvar.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

using namespace ts;

// Writes its second argument through its first (by reference), returns .T.
TS_FUNCTION(MACROTEST_SETREF) {
    // setRef writes args[1] through the reference in slot 0, and the result is whether slot 0 held
    // a reference at all. A plain value therefore yields .F., which ByReference checks with
    // MACROTEST_SETREF(5, 1).
    args.setRef(0, args[1]);
    return Item::logical(args.isRef(0));
}

// The name of the routine that called it.
TS_FUNCTION(MACROTEST_CALLER) { return Item::string(callStack().procName(1)); }

namespace {

// Two work areas: 1 "CUST" {NAME, CITY} and 2 "ORD" {NAME, QTY}; area 1 is
// current unless alias->(...) selects another.
struct FakeAreas {
    // This is the area that unaliased field names use; select and restore swap it around an
    // aliased expression. It is static so the plain function pointers in FieldHooks can reach it,
    // and SetUp resets it to 1 before each test.
    static inline int current = 1;
    // Values are keyed by area number and field name. get uses operator[], so reading a pair that
    // was never stored inserts and returns a default Item.
    static inline std::map<std::pair<int, std::string>, Item> values;

    // A null alias means the current area, CUST and ORD map to 1 and 2, and any other alias gives
    // 0. find and select treat 0 as an unknown alias.
    static int areaOf(Symbol* alias) {
        if (!alias) return current;
        if (alias->name() == "CUST") return 1;
        if (alias->name() == "ORD") return 2;
        return 0;
    }
    static bool hasField(int area, const std::string& f) {
        return area == 1 ? (f == "NAME" || f == "CITY") : area == 2 ? (f == "NAME" || f == "QTY") : false;
    }
    // aliasKnown is reported apart from the result, so an unknown alias (NOPE->NAME, error 1002)
    // is told apart from a known alias without the field (ORD->CITY, error 1003).
    static bool find(Symbol* alias, Symbol* field, AreaField* out, bool* aliasKnown) {
        int area = areaOf(alias);
        *aliasKnown = area != 0;
        if (!area || !hasField(area, field->name())) return false;
        out->area = area;
        // index holds the interned symbol's id, not a column position; nameOf maps it back to the
        // field name.
        out->index = int(field->id());
        return true;
    }
    static Item get(const AreaField& r) { return values[{r.area, nameOf(r)}]; }
    static void put(const AreaField& r, const Item& v) { values[{r.area, nameOf(r)}] = v; }
    // Returns the area that was current, for restore to put back later, or -1 when the alias is
    // unknown.
    static int select(Symbol* alias) {
        int area = areaOf(alias);
        if (!area) return -1;
        int previous = current;
        current = area;
        return previous;
    }
    static void restore(int area) { current = area; }
    // Compares the symbol ids of the three field names against r.index and returns the first that
    // matches, or an empty name if none does.
    static std::string nameOf(const AreaField& r) {
        for (const char* n : {"NAME", "CITY", "QTY"})
            if (Symbol::intern(n)->id() == uint32_t(r.index)) return n;
        return "";
    }
};

class Resolution : public ::testing::Test {
protected:
    // Each test starts with area 1 current and the same four field values, and the fake hooks
    // installed in place of real work areas.
    void SetUp() override {
        FakeAreas::current = 1;
        FakeAreas::values = {{{1, "NAME"}, Item("Ana")}, {{1, "CITY"}, Item("Vigo")},
                             {{2, "NAME"}, Item("order 7")}, {{2, "QTY"}, Item(3)}};
        FieldHooks h;
        h.find = &FakeAreas::find;
        h.get = &FakeAreas::get;
        h.put = &FakeAreas::put;
        h.select = &FakeAreas::select;
        h.restore = &FakeAreas::restore;
        setFieldHooks(h);
    }
    // Clears the hooks and every memvar, so memvars made by one test (TOTAL, O) are gone before
    // the next one runs.
    void TearDown() override {
        setFieldHooks(FieldHooks());
        memvar::clearAll();
    }
    // The rendered text is a type letter with the quoted value, .T./.F. for logicals, or "E:" with
    // subsystem/gencode/subcode:description:operation for an error.
    static std::string ev(const char* text) { return macro::evalRendered(text); }
};

// NAME is both a field of area 1 and a memvar here. The bare name finds the field, a block
// parameter beats both, and M-> or MEMVAR-> go straight to the memvar. OTHER has no field, so it
// falls through to its memvar.
TEST_F(Resolution, NamesResolveParameterThenFieldThenMemvar) {
    memvar::set(Symbol::intern("NAME"), Item("memvar"));
    memvar::set(Symbol::intern("OTHER"), Item("memvar other"));
    EXPECT_EQ(ev("NAME"), "C\"Ana\"");
    EXPECT_EQ(ev("Eval({|name| name}, 'param')"), "C\"param\"");
    EXPECT_EQ(ev("M->NAME"), "C\"memvar\"");
    EXPECT_EQ(ev("MEMVAR->name + '!'"), "C\"memvar!\"");
    EXPECT_EQ(ev("other"), "C\"memvar other\"");
    EXPECT_EQ(ev("FIELD->City"), "C\"Vigo\"");
    // FIELD-> may carry an alias, so QTY is read from area 2. Numbers render right-aligned in a
    // width of ten.
    EXPECT_EQ(ev("FIELD->ORD->QTY"), "N\"         3\"");
}

TEST_F(Resolution, AliasesSelectTheirArea) {
    EXPECT_EQ(ev("ORD->NAME"), "C\"order 7\"");
    EXPECT_EQ(ev("ord->(NAME + ' of ' + Str(QTY, 1))"), "C\"order 7 of 3\"");
    // ORD->(QTY) selects area 2 only for the parenthesised expression. NAME then reads area 1's
    // "Ana", so the previous area was restored.
    EXPECT_EQ(ev("(ORD->(QTY), NAME)"), "C\"Ana\"");  // the current area is back
    EXPECT_EQ(ev("NOPE->NAME"), "E:BASE/15/1002:Alias does not exist:NOPE");
    EXPECT_EQ(ev("NOPE->(1)"), "E:BASE/15/1002:Alias does not exist:NOPE");
    // ORD is a known alias, so the error is the missing variable 1003 rather than the missing
    // alias 1002.
    EXPECT_EQ(ev("ORD->CITY"), "E:BASE/14/1003:Variable does not exist:CITY");
    // FIELD-> without an alias looks in the current area 1, which has no QTY.
    EXPECT_EQ(ev("FIELD->QTY"), "E:BASE/14/1003:Variable does not exist:QTY");
}

TEST_F(Resolution, AssignmentsGoToFieldsOrCreateMemvars) {
    // CITY is a field of the current area, so the assignment is written through put and no memvar
    // is made.
    EXPECT_EQ(ev("CITY := 'Lugo'"), "C\"Lugo\"");
    EXPECT_EQ(FakeAreas::values[std::make_pair(1, std::string("CITY"))].str(), "Lugo");
    EXPECT_EQ(ev("ORD->QTY += 2"), "N\"         5\"");
    EXPECT_EQ(FakeAreas::values[std::make_pair(2, std::string("QTY"))].asInt(), 5);

    // Reading an unknown name fails, but assigning to one creates a public memvar. A compound
    // assignment on an unknown name reads it first, so it fails like a plain read.
    EXPECT_EQ(ev("Total"), "E:BASE/14/1003:Variable does not exist:TOTAL");
    EXPECT_EQ(ev("total := 10"), "N\"        10\"");
    EXPECT_EQ(ev("Total * 2"), "N\"        20\"");  // a public memvar now
    // Postfix ++ yields the old value 10 and stores 11.
    EXPECT_EQ(ev("M->total++"), "N\"        10\"");
    EXPECT_EQ(ev("total"), "N\"        11\"");
    EXPECT_EQ(ev("unknown += 1"), "E:BASE/14/1003:Variable does not exist:UNKNOWN");
}

// Names that begin alike and differ only further on, or only in case, each
// resolve to their own variable however often they come.
TEST_F(Resolution, NamesThatBeginAlike) {
    // The names share leading characters and differ only later or in letter case. Each read below
    // in another case reaches the same variable, so names are matched without regard to case.
    EXPECT_EQ(ev("(LongName_1 := 1, LongName_2 := 2, longname_3 := 3, Long := 4, LongName := 5, LongNameX := 6)"),
              "N\"         6\"");
    // Evaluating the same text twice must give the same answers the second time.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ev("LONGNAME_1 == 1 .AND. longName_2 == 2 .AND. LongName_3 == 3 .AND. LONG == 4 .AND. "
                     "longname == 5 .AND. LONGNAMEX == 6"),
                  ".T.");
    }
}

TEST_F(Resolution, ByReference) {
    // x := 1 has already created memvar x, so the write through @x lands in it.
    EXPECT_EQ(ev("(x := 1, MACROTEST_SETREF(@x, 'set'), x)"), "C\"set\"");
    EXPECT_EQ(ev("Eval({|p| MACROTEST_SETREF(@p, 42), p}, 0)"), "N\"        42\"");
    EXPECT_EQ(ev("MACROTEST_SETREF(5, 1)"), ".F.");
    // @ needs an existing variable; taking a reference never creates one.
    EXPECT_EQ(ev("MACROTEST_SETREF(@undeclared, 1)"), "E:BASE/14/1003:Variable does not exist:UNDECLARED");
    // A block given a reference writes through to the caller's variable.
    EXPECT_EQ(ev("(y := 1, b := {|r| r := r + 1}, MACROTEST_SETREF(@y, 5), Eval(b, @y), y)"), "N\"         6\"");
    // @ on a function call yields the function's symbol, whose ValType is "S".
    EXPECT_EQ(ev("ValType(@Upper())"), "C\"S\"");
    // @ outside an argument list is a syntax error, reported with the operation "&".
    EXPECT_EQ(ev("x := @y"), "E:BASE/7/1449:Syntax error:&");
}

TEST_F(Resolution, MacroSubstitution) {
    // &e compiles the text held in e and evaluates it in place.
    EXPECT_EQ(ev("(e := '6 * 7', &e)"), "N\"        42\"");
    EXPECT_EQ(ev("(e := 'NAME', &e)"), "C\"Ana\"");
    EXPECT_EQ(ev("&('1 +' + ' 1')"), "N\"         2\"");
    // The dot ends the macro name and the rest is appended: 'UPP' + 'ER' gives UPPER.
    EXPECT_EQ(ev("(f := 'UPP', &f.ER('abc'))"), "C\"ABC\"");
    EXPECT_EQ(ev("(f := 'Lower', &f('ABC'))"), "C\"abc\"");
    // On the left of := the substituted text names the target, so this creates memvar target.
    EXPECT_EQ(ev("(v := 'target', &v := 5, target)"), "N\"         5\"");
    // The text may name an array element: arr[2] += 40 turns 2 into 42.
    EXPECT_EQ(ev("(v := 'arr[2]', arr := {1, 2}, &v += 40, arr[2])"), "N\"        42\"");
    // p holds 'pre' and .fix is appended, so the assignment goes to prefix.
    EXPECT_EQ(ev("(p := 'pre', &p.fix := 1, prefix)"), "N\"         1\"");
    // The parameter c is visible to &c itself. Exponentiation yields a number with two decimals
    // shown.
    EXPECT_EQ(ev("Eval({|c| &c}, '2 ^ 3')"), "N\"         8.00\"");
    // The text cannot see the parameters of the block it runs in.
    EXPECT_EQ(ev("Eval({|a, c| &c}, 1, 'a')"), "E:BASE/14/1003:Variable does not exist:A");
    // Substituting a value that is not text is an argument error.
    EXPECT_EQ(ev("(n := 5, &n)"), "E:BASE/1/1065:Argument error:&");
    EXPECT_EQ(ev("(bad := '1 +', &bad)"), "E:BASE/7/1449:Syntax error:&");
    // Text that cannot be assigned to is a syntax error when used on the left.
    EXPECT_EQ(ev("(v := '1 + 1', &v := 2)"), "E:BASE/7/1449:Syntax error:&");
    // Text that substitutes itself nests until the evaluator reports a stack overflow.
    EXPECT_EQ(ev("(r := '&r', &r)"), "E:BASE/8/1302:Stack overflow:&");
}

// The static local builds the class on the first call; every later call returns the same pointer.
Class* counterClass() {
    static Class* cls = [] {
        Class* c = Class::create("MACROTESTCOUNTER");
        c->addData("VALUE", Item(0));
        c->addMethod("ADD", [](const Item& self, Args a) -> Item {
            // Slot 0 is VALUE, the only data added. With no argument, a.integer(0, 1) adds 1: from
            // 8, Add(2):Add() gives 10 and then 11.
            Item& v = self.obj().slot(0);
            v = Item::integer(v.asInt() + a.integer(0, 1));
            // Returning self lets calls chain, as o:Add(2):Add():value does.
            return self;
        });
        // Empty positions count as arguments: (1, , 3, ) gives 4.
        c->addMethod("ARGCOUNT", [](const Item&, Args a) -> Item { return Item::integer(int64_t(a.size())); });
        // Frame 0 is the method's own, which renders as CLASS:METHOD.
        c->addMethod("WHO", [](const Item&, Args) -> Item { return Item::string(callStack().procName(0)); });
        return c;
    }();
    return cls;
}

TEST_F(Resolution, MessageSends) {
    // VALUE goes 0, then 5 by assignment, then 7 by +=, then ++ yields 7 and stores 8.
    memvar::set(Symbol::intern("O"), counterClass()->instantiate());
    EXPECT_EQ(ev("o:value"), "N\"         0\"");
    EXPECT_EQ(ev("o:value := 5"), "N\"         5\"");
    EXPECT_EQ(ev("o:Value += 2"), "N\"         7\"");
    EXPECT_EQ(ev("o:value++"), "N\"         7\"");
    EXPECT_EQ(ev("o:value"), "N\"         8\"");
    EXPECT_EQ(ev("o:Add(2):Add():value"), "N\"        11\"");
    EXPECT_EQ(ev("o:ArgCount(1, , 3, )"), "N\"         4\"");
    EXPECT_EQ(ev("o:Who()"), "C\"MACROTESTCOUNTER:WHO\"");
    EXPECT_EQ(ev("o:ClassName()"), "C\"MACROTESTCOUNTER\"");
    EXPECT_EQ(ev("o:Missing()"), "E:BASE/13/1004:No exported method:MISSING");
    EXPECT_EQ(ev("o:missing := 1"), "E:BASE/16/1005:No exported variable:MISSING");
    // A method call's result is not assignable, so this is a syntax error.
    EXPECT_EQ(ev("o:Add(1) := 2"), "E:BASE/7/1449:Syntax error:&");
    // Codeblocks answer Eval and strings answer ClassName, so sends work on values that are not
    // objects.
    EXPECT_EQ(ev("{|x| x * 2}:Eval(21)"), "N\"        42\"");
    EXPECT_EQ(ev("'text':ClassName"), "C\"CHARACTER\"");
}

TEST_F(Resolution, MacroBlocksRunAsCodeblocksOnTheCallStack) {
    // With REPORTMAIN on the stack, the evaluated block gets a frame of its own.
    // MACROTEST_CALLER's caller is that block frame, rendered "(b)" followed by REPORTMAIN.
    Item block = macro::compileBlock("MACROTEST_CALLER()");
    CallFrame routine(Symbol::intern("REPORTMAIN"), nullptr);
    EXPECT_EQ(evalBlock(block, {}).str(), "(b)REPORTMAIN");
    EXPECT_EQ(macro::evaluate("MACROTEST_CALLER()").str(), "REPORTMAIN");  // &text runs in its caller
}

}  // namespace
