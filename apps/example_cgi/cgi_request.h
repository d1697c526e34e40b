// The request a web server hands a CGI program: the method, and the form
// fields from the query string (GET, HEAD) or from the body (POST). Names
// and values are decoded by the library's URL helpers; values arrive as
// UTF-8 form data and are kept in the program's code page, Windows-1252.
#pragma once

#include <map>
#include <string>

namespace example {

struct CgiRequest {
    // False when the program was started without a CGI environment (no
    // REQUEST_METHOD): the request is then the default one, a GET.
    bool fromServer = false;
    std::string method;
    // The first value sent under each name.
    std::map<std::string, std::string> fields;
    // 0 for a request the program serves; otherwise the HTTP status it is
    // answered with and the reason, in plain words.
    int refusal = 0;
    std::string problem;
};

// Reads the request from the environment and, for a POST, exactly
// CONTENT_LENGTH bytes of standard input. Without a CGI environment the
// query string is defaultQuery.
CgiRequest readRequest(const std::string& defaultQuery);

}  // namespace example
