// example_cgi: a small web page as a CGI program. Each request creates a
// SQLite database, fills it, reads it back through a query dataset that
// filters, sorts, edits and saves, and shows the rows as an HTML table under
// a filter form whose texts become a condition by the column-filter rules.
//
// Started without a CGI environment it answers the default request (its
// first argument, if any, as the query string), so that it can be tried
// from a shell: example_cgi 'city=madrid&amount=>100'.
#include <cstdio>
#include <exception>
#include <string>

#include "cgi_request.h"
#include "customer_book.h"
#include "customer_filter.h"
#include "customer_page.h"
#include "runtime/cdp.h"
#include "runtime/startup.h"

namespace {

using namespace example;

const char* reasonPhrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 405: return "Method Not Allowed";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        default: return "Internal Server Error";
    }
}

bool writeOut(const std::string& bytes) { return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size(); }

bool respond(const std::string& headers, const std::string& body, bool withBody) {
    return writeOut(headers + "\r\n") && (!withBody || writeOut(body)) && std::fflush(stdout) == 0;
}

bool refuse(int status, const std::string& problem) {
    std::string headers = "Status: " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    if (status == 405) headers += "Allow: GET, HEAD, POST\r\n";
    headers += "Content-Type: text/plain; charset=UTF-8\r\n";
    return respond(headers, problem + "\n", true);
}

bool serve(const CgiRequest& request) {
    if (request.refusal) return refuse(request.refusal, request.problem);
    CustomerBook book = readCustomerBook();
    Selection selection = selectCustomers(book.rows, request.fields);
    std::string page = ts::cdp::toUtf8(customerPage(request.fields, selection, book), ts::cdp::current());
    return respond("Content-Type: text/html; charset=UTF-8\r\n", page, request.method != "HEAD");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        ts::startup(argc, argv);
        // Texts are Windows-1252 inside the program: the library's URL
        // helpers decode form data into it and its column filters compare
        // letters without case and accents in it.
        ts::cdp::select("ESWIN");
        std::string defaultQuery = argc > 1 ? argv[1] : "";
        CgiRequest request = readRequest(defaultQuery);
        if (!request.fromServer)
            std::fprintf(stderr,
                         "example_cgi: no CGI environment (REQUEST_METHOD is not set), so this is the response to "
                         "the default request, GET with the query string \"%s\". Under a web server each request "
                         "brings its own.\n",
                         defaultQuery.c_str());
        if (!serve(request)) {
            std::perror("example_cgi: writing the response");
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "example_cgi: %s\n", e.what());
        if (!refuse(500, "The page could not be made; the server's error log says why."))
            std::perror("example_cgi: writing the response");
        return 1;
    }
}
