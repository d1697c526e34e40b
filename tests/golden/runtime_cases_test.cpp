// The runtime's golden table: every row of runtime/cases.tsv (results of the
// reference runtime) run exactly as `tsdata eval --cases` runs it, one test
// per row so that a failure names its case.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/macro/case_table.h"

namespace ts::macro {

// How gtest names a case in its messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

}  // namespace ts::macro

namespace {

const std::vector<ts::macro::Case>& goldenCases() {
    static const std::vector<ts::macro::Case> cases = [] {
        std::ifstream in(std::string(TS_FIXTURES_DIR) + "/runtime/cases.tsv", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return ts::macro::readCaseTable(text.str());
    }();
    return cases;
}

class RuntimeCases : public ::testing::TestWithParam<ts::macro::Case> {};

TEST_P(RuntimeCases, MatchesTheReferenceRuntime) {
    const ts::macro::Case& c = GetParam();
    EXPECT_EQ(ts::macro::runCase(c), c.expected) << c.id << "  " << c.expression << "  [" << c.settings << "]";
}

INSTANTIATE_TEST_SUITE_P(Golden, RuntimeCases, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<ts::macro::Case>& info) {
                             std::string name = info.param.id;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST(RuntimeCaseTable, IsReadInFull) {
    std::ifstream in(std::string(TS_FIXTURES_DIR) + "/runtime/cases.tsv", std::ios::binary);
    ASSERT_TRUE(in) << "missing " << TS_FIXTURES_DIR << "/runtime/cases.tsv";
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> bad;
    auto cases = ts::macro::readCaseTable(text.str(), &bad);
    EXPECT_TRUE(bad.empty()) << bad.front();
    size_t lines = 0;
    for (char ch : text.str()) lines += ch == '\n';
    EXPECT_EQ(cases.size() + 1, lines);  // every line but the header is a case
}

}  // namespace
