// The example program as a web server and a shell user start it: the page
// for the default request without a CGI environment, and the answer to each
// kind of request a CGI environment can describe, bad ones included.
#include <gtest/gtest.h>

#include "web_fixture.h"

using namespace webtest;

namespace {

const std::string kPage = "Content-Type: text/html; charset=UTF-8";
const std::string kHtmlHeaders = kPage + "\r\n\r\n";

std::vector<std::string> names(const std::string& page) {
    std::vector<std::string> out;
    for (const auto& row : tableRows(page)) out.push_back(row.at(1));
    return out;
}

}  // namespace

TEST(CgiProgram, WithoutACgiEnvironmentItAnswersTheDefaultRequestAndSaysSo) {
    ProgramRun run = runProgram({exampleProgram()}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("no CGI environment"), std::string::npos) << run.err;
    ASSERT_EQ(run.out.compare(0, kHtmlHeaders.size(), kHtmlHeaders), 0) << run.out.substr(0, 200);
    EXPECT_EQ(names(run.out),
              (std::vector<std::string>{"Eve", "Bob", "Fay", "Ann", "Dee", "Cid", "I\xC3\xB1" "aki"}));
    EXPECT_EQ(elementText(run.out, "saved"),
              "Eve's amount was edited from 180.00 to 190.00 and saved; read back from the database file: 190.00.");
    EXPECT_EQ(tableRows(run.out).at(0), (std::vector<std::string>{"5", "Eve", "Bilbao", "190.00"}));

    // The first argument stands for the query string.
    run = runProgram({exampleProgram(), "city=mad&amount=%3E100"}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(names(run.out), (std::vector<std::string>{"Fay", "Ann"}));
}

TEST(CgiProgram, EachRequestIsReadAsItsMethodSaysOrRefusedWithItsStatus) {
    struct Case {
        const char* label;
        std::vector<std::string> env;
        std::string body;
        std::string head;  // the response's first line
        std::vector<std::string> rows;
    };
    const std::string form = "CONTENT_TYPE=application/x-www-form-urlencoded";
    const Case cases[] = {
        {"GET", {"REQUEST_METHOD=GET", "QUERY_STRING=name=%25e"}, "", kPage, {"Eve", "Dee"}},
        {"POST", {"REQUEST_METHOD=POST", form, "CONTENT_LENGTH=8", "QUERY_STRING=name=x"}, "city=bil",
         kPage, {"Eve", "Bob"}},
        {"POST, form type with a charset", {"REQUEST_METHOD=POST", form + "; charset=UTF-8", "CONTENT_LENGTH=7"},
         "name=fa", kPage, {"Fay"}},
        {"POST, body longer than announced", {"REQUEST_METHOD=POST", form, "CONTENT_LENGTH=8"}, "city=bilbao",
         kPage, {"Eve", "Bob"}},
        {"POST, body shorter than announced", {"REQUEST_METHOD=POST", form, "CONTENT_LENGTH=50"}, "city=bil",
         "Status: 400 Bad Request", {}},
        {"POST without a length", {"REQUEST_METHOD=POST", form}, "city=bil", "Status: 411 Length Required", {}},
        {"POST, length not a number", {"REQUEST_METHOD=POST", form, "CONTENT_LENGTH=-1"}, "", "Status: 411 Length Required", {}},
        {"POST, too large", {"REQUEST_METHOD=POST", form, "CONTENT_LENGTH=70000"}, std::string(70000, 'a'),
         "Status: 413 Content Too Large", {}},
        {"POST, another type", {"REQUEST_METHOD=POST", "CONTENT_TYPE=text/plain", "CONTENT_LENGTH=8"}, "city=bil",
         "Status: 415 Unsupported Media Type", {}},
        {"DELETE", {"REQUEST_METHOD=DELETE"}, "", "Status: 405 Method Not Allowed", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramRun run = runProgram({exampleProgram()}, c.env, c.body);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find("\r\n")), c.head);
        EXPECT_EQ(names(run.out), c.rows);
        EXPECT_EQ(run.err, "");
    }

    ProgramRun head = runProgram({exampleProgram()}, {"REQUEST_METHOD=HEAD"});
    EXPECT_EQ(head.out, kHtmlHeaders);
    ProgramRun refused = runProgram({exampleProgram()}, {"REQUEST_METHOD=PUT"});
    EXPECT_NE(refused.out.find("\r\nAllow: GET, HEAD, POST\r\n"), std::string::npos) << refused.out;
}
