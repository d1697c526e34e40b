// The example program served by lighttpd with the committed configuration,
// as a browser and a plain HTTP client see it: the rows a filter selects,
// and filter texts written to break out of the page or the condition
// showing as text instead.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "web_fixture.h"

using namespace webtest;

namespace {

using Names = std::vector<std::string>;

const Names kAllRows = {"Eve", "Bob", "Fay", "Ann", "Dee", "Cid", "I\xC3\xB1" "aki"};

Names names(const std::string& page) {
    Names out;
    for (const auto& row : tableRows(page)) out.push_back(row.at(1));
    return out;
}

std::string percentEncoded(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// lighttpd is a dependency of the test command, not an option: a machine
// without it fails here with the reason instead of passing untested.
class ServedPage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string lighttpd = findProgram("lighttpd");
        ASSERT_NE(lighttpd, "") << "lighttpd is not installed; scripts/deps.sh (run by scripts/test.sh) installs it";
        char dir[] = "/tmp/tsdata_webXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        std::string problem;
        ASSERT_TRUE(server_.start(lighttpd, dir_, &problem)) << problem;
    }
    void TearDown() override {
        server_.stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    HttpResponse get(const std::string& query) {
        return httpRequest(server_.port(), "GET", "/example_cgi" + (query.empty() ? "" : "?" + query));
    }
    // The page's document as headless Chromium builds it.
    std::string dom(const std::string& query) {
        std::string chromium = findProgram("chromium");
        if (chromium.empty()) {
            ADD_FAILURE() << "chromium is not installed; scripts/deps.sh (run by scripts/test.sh) installs it";
            return "";
        }
        ProgramRun run = chromiumDom(chromium, server_.url("/example_cgi?" + query), dir_ + "/chromium");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("</html>"), std::string::npos) << run.err << "\nlighttpd:\n" << server_.log();
        return run.out;
    }

    std::string dir_;
    WebServer server_;
};

TEST_F(ServedPage, FetchedOverHttpWithAndWithoutAFilter) {
    HttpResponse page = get("");
    ASSERT_EQ(page.error, "");
    ASSERT_EQ(page.status, 200) << page.body << server_.log();
    // The charset declared is the one the bytes are in.
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=UTF-8");
    EXPECT_TRUE(isUtf8(page.body));
    EXPECT_NE(page.body.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_EQ(names(page.body), kAllRows);
    EXPECT_EQ(tableRows(page.body).at(5), (std::vector<std::string>{"3", "Cid", "M\xC3\xA1laga", "310.25"}));
    EXPECT_EQ(elementText(page.body, "condition"), "No filter: every row of the query.");

    struct Case {
        const char* query;
        Names rows;
    };
    const Case cases[] = {
        {"city=mad", {"Fay", "Ann", "Dee"}},
        {"city=mad&amount=%3E100", {"Fay", "Ann"}},
        {"amount=75--125", {"Bob", "Ann", "Dee"}},
        {"name=ann%7C%7Cbob", {"Bob", "Ann"}},
        {"name=%25i", {"I\xC3\xB1" "aki"}},
        {"city=M%C3%A1laga", {"Cid"}},  // UTF-8 form data, as a browser sends it
        {"city=san+sebastian", {"I\xC3\xB1" "aki"}},
        {"amount=lots", {}},
        {"city=&name=", kAllRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        HttpResponse r = get(c.query);
        EXPECT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(names(r.body), c.rows);
    }

    HttpResponse posted = httpRequest(server_.port(), "POST", "/example_cgi", "city=mad&amount=%3E100",
                                      "application/x-www-form-urlencoded");
    EXPECT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(names(posted.body), (Names{"Fay", "Ann"}));

    // The configuration serves the page and nothing else of its folder.
    EXPECT_EQ(httpRequest(server_.port(), "GET", "/tsdata").status, 403);
}

TEST_F(ServedPage, ABrowserShowsTheRowsTheFilterSelects) {
    std::string page = dom("city=mad&amount=%3E100");
    EXPECT_EQ(names(page), (Names{"Fay", "Ann"}));
    EXPECT_EQ(tableRows(page).at(0), (std::vector<std::string>{"6", "Fay", "Madrid", "240.00"}));
    EXPECT_EQ(inputValue(page, "city"), "mad");
    EXPECT_EQ(inputValue(page, "amount"), ">100");
    EXPECT_EQ(elementText(page, "condition"),
              "Condition: CITY != NIL .AND. ('MAD' $ UpperSinTildes(CITY)) .AND. AMOUNT != NIL .AND. (AMOUNT>100)");
    EXPECT_EQ(elementText(page, "count"), "2 of 7 rows.");
}

TEST_F(ServedPage, HostileFilterTextShowsAsTextAndChangesNeitherPageNorCondition) {
    // A filter that selects nothing gives the structure every such page must keep.
    const std::vector<std::string> structure = elementNames(dom("name=zzz"));
    ASSERT_FALSE(structure.empty());

    struct Case {
        const char* field;
        std::string typed;
        const char* condition;
    };
    const Case cases[] = {
        {"name", "<script>document.title='x'</script>\" && ')",
         "Condition: NAME != NIL .AND. (('<SCRIPT>DOCUMENT.TITLE=' + Chr(39) + 'X' + Chr(39) + '</SCRIPT>' + "
         "Chr(34)) $ UpperSinTildes(NAME) .AND. (Chr(39) + ')') $ UpperSinTildes(NAME))"},
        {"city", "x') .OR. .T. .OR. ('",
         "Condition: CITY != NIL .AND. (('X' + Chr(39) + ') .OR. .T. .OR. (' + Chr(39)) $ UpperSinTildes(CITY))"},
        {"city", "\"><img src=x onerror=alert(1)>", "Condition: CITY != NIL .AND. ((Chr(34) + '><IMG SRC=X "
                                                   "ONERROR=ALERT(1)>') $ UpperSinTildes(CITY))"},
        {"amount", "1) .OR. (.T.", "Condition: AMOUNT != NIL .AND. (.F.)"},
        {"amount", "0 && .T.) .OR. (", "Condition: AMOUNT != NIL .AND. (AMOUNT==0 .AND. .F.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string page = dom(std::string(c.field) + "=" + percentEncoded(c.typed));
        EXPECT_EQ(elementNames(page), structure);
        EXPECT_EQ(elementText(page, "condition"), c.condition);
        EXPECT_EQ(inputValue(page, c.field), c.typed);
        EXPECT_EQ(names(page), Names{});
        EXPECT_EQ(elementText(page, "count"), "0 of 7 rows.");
        EXPECT_NE(page.find("<title>Customers: a tsdata example</title>"), std::string::npos);
    }
}

}  // namespace
