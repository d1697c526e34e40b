// What the example program's tests share: running a program with a chosen
// environment and input, lighttpd serving the example on a free port of
// 127.0.0.1 for the length of a test, a plain HTTP client, headless
// Chromium's view of a page, and reading the page's parts back as text.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace webtest {

struct ProgramRun {
    int status = -1;  // exit status; -1 when killed or not started
    std::string out, err;
};

// Runs argv[0] (a path) with exactly the environment given and input on
// standard input; killed after timeoutSeconds.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& input = "", int timeoutSeconds = 60);

// The full path of an installed program ("" when there is none), searched in
// PATH and in the system folders a non-root PATH may lack.
std::string findProgram(const std::string& name);

// The example program as built, and lighttpd's configuration for it.
std::string exampleProgram();
std::string lighttpdConfig();

// lighttpd with the committed configuration on a free port, stopped (and
// killed if need be) by the destructor, so also when a test fails. It also
// dies with the test process.
class WebServer {
public:
    WebServer() = default;
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts it and waits until it accepts connections; on failure returns
    // false with the reason and lighttpd's log in *problem.
    bool start(const std::string& lighttpd, const std::string& workDir, std::string* problem);
    void stop();
    int port() const { return port_; }
    std::string url(const std::string& target) const;
    std::string log() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string logFile_;
};

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string error;  // set when no response came
};

// One HTTP/1.0 request to 127.0.0.1:port.
HttpResponse httpRequest(int port, const std::string& method, const std::string& target,
                         const std::string& body = "", const std::string& contentType = "");

// The document as headless Chromium has it after loading the URL
// (--dump-dom), with its background networking turned off.
ProgramRun chromiumDom(const std::string& chromium, const std::string& url, const std::string& profileDir);

// Reading a page: the HTML's character references decoded; the cells of the
// rows of its table body; the text of the element with an id (tags left
// out); the value of the input with a name; the names of its elements in
// document order.
std::string decodeEntities(const std::string& html);
std::vector<std::vector<std::string>> tableRows(const std::string& html);
std::string elementText(const std::string& html, const std::string& id);
std::string inputValue(const std::string& html, const std::string& name);
std::vector<std::string> elementNames(const std::string& html);
bool isUtf8(const std::string& bytes);

}  // namespace webtest
