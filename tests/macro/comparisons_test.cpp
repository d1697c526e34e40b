// Comparisons with a constant take shortcuts: numbers and texts are compared
// where they lie in the row, and Upper()/Lower() of the left side is mapped on
// the C++ stack instead of making a new text. Every answer here is checked
// against the runtime's operator applied to the same values, over the
// settings and code pages that change the answer, errors included.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/ops.h"
#include "runtime/render.h"
#include "runtime/set.h"

using namespace ts;

namespace {

struct Op {
    const char* text;
    Item (*apply)(const Item&, const Item&);
};

const Op kOps[] = {
    {"=", ops::equal},         {"==", ops::exactEqual}, {"!=", ops::notEqual},     {"<", ops::less},
    {"<=", ops::lessEqual},    {">", ops::greater},     {">=", ops::greaterEqual},
};

// The canonical text of what fn gives, or the E: form of the error it raises.
template <class Fn>
std::string outcome(Fn fn) {
    bool raised = false;
    Item r = sequence([&] { return fn(); },
                      [&](Item e) {
                          raised = true;
                          return e;
                      },
                      breakBlock());
    return raised ? renderError(r) : render(r);
}

// A comparison as the text compiles it: {|v| <left> <op> <constant>}, once as
// a value and once, through iif(), as a condition.
struct Compiled {
    std::string text;
    Item asValue;
    Item asCondition;
    Compiled(const std::string& left, const Op& op, const std::string& constant)
        : text(left + " " + op.text + " " + constant),
          asValue(macro::compileBlockLiteral("{|v| " + text + "}")),
          asCondition(macro::compileBlockLiteral("{|v| iif(" + text + ", 1, 2)}")) {}
};

// Both forms on the row must give what the operator gives for the operand.
void expectAgrees(const Compiled& c, const Op& op, const Item& row, const Item& operand, const Item& constant) {
    std::string want = outcome([&] { return op.apply(operand, constant); });
    EXPECT_EQ(outcome([&] { return evalBlock(c.asValue, {row}); }), want) << c.text << " on " << render(row);
    std::string wantBranch = outcome([&] { return Item(op.apply(operand, constant).asBool() ? 1 : 2); });
    if (want.rfind("E:", 0) == 0) wantBranch = want;
    EXPECT_EQ(outcome([&] { return evalBlock(c.asCondition, {row}); }), wantBranch)
        << "iif(" << c.text << ") on " << render(row);
}

class ConstantComparisons : public ::testing::Test {
protected:
    void TearDown() override {
        settings().exact = false;
        cdp::select("EN");
    }
};

TEST_F(ConstantComparisons, TextsAgreeWithTheOperators) {
    const std::vector<Item> values = {
        Item("abc"), Item("ab"),  Item("ABC"), Item("a"), Item(""), Item("ab  "), Item("abd"),
        Item("\xF1" "and\xFA"), Item("m\xC3\xB1"), Item(std::string(300, 'm')), Item(5), Item(), Item(true),
    };
    const char* constants[] = {"AB", "ab", "", "ABC ", "\xD1", "M", "MMM"};
    // The left side over v[1]: the element in place, a text made on the way,
    // a byte map over either, and a function that is no byte map.
    const struct {
        const char* text;
        const char* function;
        bool concat;
    } forms[] = {{"v[1]", nullptr, false},       {"v[1] + ''", nullptr, true},         {"Upper(v[1])", "UPPER", false},
                 {"Lower(v[1])", "LOWER", false}, {"Upper(v[1] + '')", "UPPER", true}, {"Trim(v[1])", "TRIM", false}};
    for (const auto& f : forms)
        for (const Op& op : kOps)
            for (const char* c : constants) {
                Compiled compiled(f.text, op, std::string("'") + c + "'");
                for (const char* page : {"EN", "ESWIN", "UTF8EX"}) {
                    cdp::select(page);
                    for (bool exact : {false, true}) {
                        settings().exact = exact;
                        for (const Item& v : values) {
                            std::string want = outcome([&] {
                                Item arg = f.concat ? ops::add(v, Item("")) : v;
                                if (!f.function) return arg;
                                ArgList a{arg};
                                return callFunction(f.function, a);
                            });
                            // The operand itself raises: the comparison must raise the same.
                            if (want.rfind("E:", 0) == 0) {
                                EXPECT_EQ(outcome([&] { return evalBlock(compiled.asValue, {Array::of({v})}); }), want)
                                    << compiled.text << " on " << render(v);
                                continue;
                            }
                            Item arg = f.concat ? ops::add(v, Item("")) : v;
                            ArgList a{arg};
                            Item operand = f.function ? callFunction(f.function, a) : arg;
                            expectAgrees(compiled, op, Array::of({v}), operand, Item(c));
                        }
                    }
                }
            }
}

TEST_F(ConstantComparisons, NumbersAgreeWithTheOperators) {
    const std::vector<Item> values = {
        Item(500), Item(499), Item(501), Item::number(500.0, 10, 2), Item::number(500.25, 10, 2),
        Item(-3), Item::number(-0.5, 10, 1), Item("500"), Item(), Item::date(2460000), Item(false),
    };
    const char* constants[] = {"500", "500.25", "-1", "0", "-0.5"};
    // The element in place, a number made on the way, and an element one
    // level down (not in place).
    const char* forms[] = {"v[1]", "v[1] + 0", "v[1, 1]"};
    for (const char* f : forms)
        for (const Op& op : kOps)
            for (const char* c : constants) {
                Compiled compiled(f, op, c);
                Item constant = macro::evaluate(c);
                bool nested = std::string(f) == "v[1, 1]";
                for (const Item& v : values) {
                    Item row = Array::of({nested ? Array::of({v}) : v});
                    if (std::string(f) == "v[1] + 0") {
                        std::string want = outcome([&] { return ops::add(v, Item(0)); });
                        if (want.rfind("E:", 0) == 0) {
                            EXPECT_EQ(outcome([&] { return evalBlock(compiled.asValue, {row}); }), want);
                            continue;
                        }
                        expectAgrees(compiled, op, row, ops::add(v, Item(0)), constant);
                    } else {
                        expectAgrees(compiled, op, row, v, constant);
                    }
                }
            }
}

TEST_F(ConstantComparisons, ARowOutOfReachGoesThroughTheIndexError) {
    Item upper = macro::compileBlockLiteral("{|v| Upper(v[3]) = 'M'}");
    Item number = macro::compileBlockLiteral("{|v| v[3] > 5}");
    Item text = macro::compileBlockLiteral("{|v| v[3] = 'M'}");
    for (const Item& b : {upper, number, text}) {
        EXPECT_EQ(outcome([&] { return evalBlock(b, {Array::of({Item(1)})}); }),
                  "E:BASE/2/1132:Bound error:array access");
        EXPECT_EQ(outcome([&] { return evalBlock(b, {Item("x")}); }), "E:BASE/1/1068:Argument error:array access");
    }
}

// The error of Upper() on a number is Upper's, raised with Upper on the
// call stack, and what the error block substitutes is compared in its place.
TEST_F(ConstantComparisons, ErrorsOfTheMappedFunctionAreItsOwn) {
    Item b = macro::compileBlockLiteral("{|v| Upper(v[1]) = 'M'}");
    EXPECT_EQ(outcome([&] { return evalBlock(b, {Array::of({Item(5)})}); }), "E:BASE/1/1102:Argument error:UPPER");

    bool upperOnStack = false;
    Item handler = makeBlock([&](NativeBlock&, Args) {
        for (uint32_t n = 0; n < callStack().depth(); ++n)
            if (callStack().procName(n) == "UPPER") upperOnStack = true;
        return Item("MX");
    });
    Item previous = setErrorBlock(handler);
    Item r = evalBlock(b, {Array::of({Item(5)})});
    setErrorBlock(previous);
    EXPECT_TRUE(upperOnStack);
    EXPECT_TRUE(r.isLogical() && r.asBool());
}

// The shortcut stands for the function the name had when the text was
// compiled; a program that binds the name to another function gets that one.
TEST_F(ConstantComparisons, ARedefinedFunctionIsCalled) {
    Function upper = findFunction("UPPER");
    ASSERT_NE(upper, nullptr);
    Item b = macro::compileBlockLiteral("{|v| Upper(v[1]) = 'Z'}");
    Item row = Array::of({Item("abc")});
    EXPECT_FALSE(evalBlock(b, {row}).asBool());
    registerFunction("UPPER", [](Args) { return Item("Z"); });
    bool redefined = evalBlock(b, {row}).asBool();
    registerFunction("UPPER", upper);
    EXPECT_TRUE(redefined);
    EXPECT_FALSE(evalBlock(b, {row}).asBool());
}

}  // namespace
