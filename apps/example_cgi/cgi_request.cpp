/*
 * Turns the CGI environment and standard input into a CgiRequest. readRequest chooses where the
 * form text comes from by method and checks a POST's headers before reading its body. It hands
 * that text to formFields, which splits it and decodes each part through the runtime's URL
 * functions. A refusal keeps what was read so far and adds a status and a message.
 */
#include "cgi_request.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/functions.h"
#include "runtime/item.h"

namespace example {

namespace {

// A filter form is a few hundred bytes; a body far beyond that is not one.
constexpr size_t kMaxBody = 64 * 1024;

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both give "", so an empty REQUEST_METHOD also counts as
    // no CGI environment.
    return v ? v : "";
}

CgiRequest refuse(CgiRequest request, int status, std::string problem) {
    request.refusal = status;
    request.problem = std::move(problem);
    return request;
}

bool isFormContentType(const std::string& type) {
    constexpr std::string_view form = "application/x-www-form-urlencoded";
    if (type.size() < form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(type[i])) != form[i]) return false;
    // The comparison ignores case and accepts the type alone or followed by parameters:
    // "Application/X-WWW-Form-Urlencoded; charset=UTF-8" passes,
    // "application/x-www-form-urlencodedx" does not.
    return type.size() == form.size() || type[form.size()] == ';' || type[form.size()] == ' ';
}

std::string urlHelper(const char* function, std::string_view text) {
    return ts::callFunction(function, {ts::Item::string(text)}).toStdString();
}

// The fields of a form-encoded text: name=value pairs joined by "&".
std::map<std::string, std::string> formFields(const std::string& encoded) {
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos <= encoded.size()) {
        size_t end = encoded.find('&', pos);
        if (end == std::string::npos) end = encoded.size();
        std::string_view pair = std::string_view(encoded).substr(pos, end - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            std::string name = urlHelper("TS_URLDECODE", pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? "" : urlHelper("TS_URLDECODETOANSI", pair.substr(eq + 1));
            // try_emplace keeps the first value for a repeated name. For "city=madrid&amount=>100"
            // the split is at the first '=', giving amount ">100". A part without '=' gets an
            // empty value, and empty parts between '&'s are skipped.
            fields.try_emplace(std::move(name), std::move(value));
        }
        pos = end + 1;
    }
    return fields;
}

}  // namespace

CgiRequest readRequest(const std::string& defaultQuery) {
    CgiRequest request;
    request.method = environment("REQUEST_METHOD");
    request.fromServer = !request.method.empty();
    if (!request.fromServer) {
        request.method = "GET";
        request.fields = formFields(defaultQuery);
        return request;
    }
    if (request.method == "GET" || request.method == "HEAD") {
        request.fields = formFields(environment("QUERY_STRING"));
        return request;
    }
    if (request.method != "POST") return refuse(request, 405, "This page answers GET, HEAD and POST only.");

    if (!isFormContentType(environment("CONTENT_TYPE")))
        return refuse(request, 415, "The form must be sent as application/x-www-form-urlencoded.");
    std::string length = environment("CONTENT_LENGTH");
    // At most nine digits keeps stoul within range on every platform. A length of zero passes and
    // gives no fields.
    if (length.empty() || length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos)
        return refuse(request, 411, "A POST needs its CONTENT_LENGTH as a number of bytes.");
    size_t size = std::stoul(length);
    if (size > kMaxBody) return refuse(request, 413, "The form is larger than this page accepts.");
    std::string body(size, '\0');
    if (std::fread(body.data(), 1, size, stdin) != size)
        return refuse(request, 400, "The body ended before CONTENT_LENGTH bytes arrived.");
    request.fields = formFields(body);
    return request;
}

}  // namespace example
