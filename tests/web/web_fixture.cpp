#include "web_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace webtest {

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempFile(const std::string& content = "") {
    char name[] = "/tmp/tsdata_webtestXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return "";
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    return name;
}

std::vector<char*> cStrings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// In the child: the files as standard streams, death with the parent, then
// the program. Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(const std::vector<char*>& argv, const std::vector<char*>& env, int in, int out, int err,
                            int deathSignal) {
    prctl(PR_SET_PDEATHSIG, deathSignal);
    if (in >= 0) dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
}

// Waits for pid up to the deadline; -1 when it is still running.
int waitUntil(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return 255;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string withoutTags(const std::string& html) {
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) out += c;
    }
    return out;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& input, int timeoutSeconds) {
    ProgramRun run;
    std::string inFile = tempFile(input), outFile = tempFile(), errFile = tempFile();
    int in = open(inFile.c_str(), O_RDONLY), out = open(outFile.c_str(), O_WRONLY), err = open(errFile.c_str(), O_WRONLY);
    std::vector<char*> cArgv = cStrings(argv), cEnv = cStrings(env);
    pid_t pid = in >= 0 && out >= 0 && err >= 0 ? fork() : -1;
    if (pid == 0) execChild(cArgv, cEnv, in, out, err, SIGKILL);
    for (int fd : {in, out, err})
        if (fd >= 0) close(fd);
    if (pid > 0) {
        run.status = waitUntil(pid, Clock::now() + std::chrono::seconds(timeoutSeconds));
        if (run.status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            run.err = "killed after " + std::to_string(timeoutSeconds) + " s\n";
        }
    }
    run.out = readFile(outFile);
    run.err += readFile(errFile);
    for (const std::string& f : {inFile, outFile, errFile}) unlink(f.c_str());
    return run;
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (!dir.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string exampleProgram() { return std::string(TS_BIN_DIR) + "/example_cgi"; }
std::string lighttpdConfig() { return std::string(TS_SOURCE_DIR) + "/apps/example_cgi/lighttpd.conf"; }

WebServer::~WebServer() { stop(); }

bool WebServer::start(const std::string& lighttpd, const std::string& workDir, std::string* problem) {
    logFile_ = workDir + "/lighttpd.log";
    // The port is free when chosen but may be taken before lighttpd binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freePort();
        std::vector<std::string> argv = {lighttpd, "-D", "-f", lighttpdConfig()};
        std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", std::string("TSDATA_WEB_BIN=") + TS_BIN_DIR,
                                        "TSDATA_WEB_PORT=" + std::to_string(port_)};
        std::vector<char*> cArgv = cStrings(argv), cEnv = cStrings(env);
        int log = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log < 0) {
            *problem = "cannot create " + logFile_;
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) execChild(cArgv, cEnv, -1, log, log, SIGTERM);
        close(log);
        if (pid_ < 0) {
            *problem = "cannot fork";
            return false;
        }
        auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            if (waitUntil(pid_, Clock::now()) >= 0) {
                pid_ = -1;
                break;
            }
            if (int fd = connectTo(port_); fd >= 0) {
                close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        if (this->log().find("Address already in use") == std::string::npos) break;
    }
    *problem = "lighttpd did not start on 127.0.0.1:" + std::to_string(port_) + "; its log:\n" + log();
    return false;
}

void WebServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (waitUntil(pid_, Clock::now() + std::chrono::seconds(5)) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::string WebServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::string WebServer::log() const { return readFile(logFile_); }

HttpResponse httpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                         const std::string& contentType) {
    HttpResponse r;
    int fd = connectTo(port);
    if (fd < 0) {
        r.error = "cannot connect to port " + std::to_string(port);
        return r;
    }
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    for (size_t done = 0; done < request.size();) {
        ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            r.error = "the request could not be sent";
            return r;
        }
        done += size_t(n);
    }
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, size_t(n));
    close(fd);
    size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) {
        r.error = "no HTTP response: " + raw.substr(0, 200);
        return r;
    }
    r.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    std::istringstream lines(raw.substr(0, end));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t value = line.find_first_not_of(' ', colon + 1);
        r.headers[name] = value == std::string::npos ? "" : line.substr(value);
    }
    r.body = raw.substr(end + 4);
    return r;
}

ProgramRun chromiumDom(const std::string& chromium, const std::string& url, const std::string& profileDir) {
    return runProgram({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                       "--user-data-dir=" + profileDir, "--no-first-run", "--no-default-browser-check",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       "--disable-default-apps", "--disable-extensions", "--disable-breakpad",
                       "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--no-pings",
                       "--disable-features=Translate,OptimizationHints,MediaRouter", "--metrics-recording-only",
                       "--dump-dom", url},
                      {"PATH=/usr/bin:/bin", "HOME=" + profileDir}, "", 120);
}

std::string decodeEntities(const std::string& html) {
    static const std::map<std::string, std::string> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    std::string out;
    for (size_t i = 0; i < html.size(); ++i) {
        size_t semi = html[i] == '&' ? html.find(';', i) : std::string::npos;
        if (semi == std::string::npos || semi - i > 10) {
            out += html[i];
            continue;
        }
        std::string ref = html.substr(i + 1, semi - i - 1);
        if (ref.size() > 1 && ref[0] == '#') {
            bool hex = ref[1] == 'x' || ref[1] == 'X';
            appendUtf8(out, std::strtoul(ref.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10));
        } else if (auto it = named.find(ref); it != named.end()) {
            out += it->second;
        } else {
            out += html[i];
            continue;
        }
        i = semi;
    }
    return out;
}

std::vector<std::vector<std::string>> tableRows(const std::string& html) {
    std::vector<std::vector<std::string>> rows;
    size_t from = html.find("<tbody>"), to = html.find("</tbody>");
    if (from == std::string::npos || to == std::string::npos) return rows;
    std::string body = html.substr(from, to - from);
    for (size_t tr = body.find("<tr"); tr != std::string::npos; tr = body.find("<tr", tr + 1)) {
        size_t trEnd = body.find("</tr>", tr);
        std::string row = body.substr(tr, trEnd - tr);
        std::vector<std::string> cells;
        for (size_t td = row.find("<td"); td != std::string::npos; td = row.find("<td", td + 1)) {
            size_t start = row.find('>', td) + 1, end = row.find("</td>", start);
            cells.push_back(decodeEntities(withoutTags(row.substr(start, end - start))));
        }
        rows.push_back(cells);
    }
    return rows;
}

std::string elementText(const std::string& html, const std::string& id) {
    size_t at = html.find(" id=\"" + id + "\"");
    if (at == std::string::npos) return "";
    size_t open = html.rfind('<', at);
    std::string tag = html.substr(open + 1, at - open - 1);
    size_t start = html.find('>', at) + 1, end = html.find("</" + tag + ">", start);
    return decodeEntities(withoutTags(html.substr(start, end - start)));
}

std::string inputValue(const std::string& html, const std::string& name) {
    size_t at = html.find("name=\"" + name + "\"");
    if (at == std::string::npos) return "";
    size_t tagEnd = html.find('>', at), value = html.find("value=\"", at);
    if (value == std::string::npos || value > tagEnd) return "";
    value += 7;
    return decodeEntities(html.substr(value, html.find('"', value) - value));
}

std::vector<std::string> elementNames(const std::string& html) {
    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < html.size(); ++i) {
        if (html[i] != '<' || !std::isalpha(static_cast<unsigned char>(html[i + 1]))) continue;
        size_t end = i + 1;
        while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
        std::string name = html.substr(i + 1, end - i - 1);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(name);
    }
    return names;
}

bool isUtf8(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (extra == 9 || (extra == 1 && c < 0xC2) || bytes.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace webtest
