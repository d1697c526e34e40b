// TFileName, the framework's object for one file name, and the two file-name
// functions beside it: FileFullName() and GetTempFileName().
//
//   o := TFileName():New("data/customer")
//   o:SetExtension("dbf")          // o:cFileName == "data/customer.dbf"
//   o:ShortName()                  // "customer"
//   o:WithExtension("ntx")         // "data/customer.ntx", o unchanged
//
// Names use the system's separator "/". A name "has a path" when it names a
// directory at all, so a bare name is the one a data source places in its own
// directory.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>

#include "rdd/file_names.h"
#include "rdd/os_file.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"

namespace ts {

namespace {

uint32_t g_fileNameSlot;

std::string fileName(const Item& self) {
    const Item& v = self.obj().slot(g_fileNameSlot);
    return v.isString() ? v.toStdString() : std::string();
}

void setFileName(const Item& self, std::string name) { self.obj().slot(g_fileNameSlot) = Item::string(name); }

std::string text(const Item& v) { return v.isString() ? v.toStdString() : std::string(); }

bool hasPath(std::string_view name) { return name.find('/') != std::string_view::npos; }

std::string directoryOf(std::string_view name) {
    return std::string(name.substr(0, name.size() - rdd::fileNameOf(name).size()));
}

// "ntx" and ".ntx" both name the extension ".ntx"; "" none.
std::string dotted(std::string ext) {
    if (!ext.empty() && ext[0] != '.') ext.insert(0, 1, '.');
    return ext;
}

// A name of the form dir + prefix + digits + ext that no file has yet. The
// process id keeps names of processes started together apart.
std::string uniqueName(const std::string& dir, const std::string& prefix, const std::string& ext) {
    static std::atomic<uint32_t> counter{0};
    static std::mt19937 random{std::random_device{}() ^ uint32_t(getpid())};
    for (;;) {
        uint32_t n = (random() ^ (uint32_t(getpid()) << 12) ^ counter++) % 100000000u;
        std::string digits = std::to_string(n);
        std::string name = dir + prefix + std::string(8 - digits.size(), '0') + digits + ext;
        if (!rdd::fileExists(name)) return name;
    }
}

// --- TFileName --------------------------------------------------------------------------

Item newMethod(const Item& self, Args args) {
    setFileName(self, text(args[0]));
    return self;
}

Item hasExtension(const Item& self, Args) { return Item::logical(!rdd::extensionOf(fileName(self)).empty()); }

Item setExtension(const Item& self, Args args) {
    setFileName(self, rdd::withExtension(fileName(self), dotted(text(args[0]))));
    return Item();
}

Item withExtension(const Item& self, Args args) {
    return Item::string(rdd::withExtension(fileName(self), dotted(text(args[0]))));
}

Item hasPathMethod(const Item& self, Args) { return Item::logical(hasPath(fileName(self))); }

// SetPath(cPath): the name moves into that directory; an empty path leaves
// the bare name.
Item setPath(const Item& self, Args args) {
    std::string dir = text(args[0]);
    std::string name(rdd::fileNameOf(fileName(self)));
    if (!dir.empty() && dir.back() != '/') dir += '/';
    setFileName(self, dir + name);
    return Item();
}

Item shortName(const Item& self, Args) { return Item::string(std::string(rdd::stemOf(fileName(self)))); }

// Unique(cExt, cPrefix): a name for a new file beside this one.
Item unique(const Item& self, Args args) {
    return Item::string(uniqueName(directoryOf(fileName(self)), text(args[1]), dotted(text(args[0]))));
}

Class* buildTFileName() {
    ClassBuilder b("TFileName");
    b.data("cFileName", "");
    b.method("New", &newMethod, kScopeExported | kScopeCtor);
    b.method("HasExtension", &hasExtension);
    b.method("SetExtension", &setExtension);
    b.method("WithExtension", &withExtension);
    b.method("HasPath", &hasPathMethod);
    b.method("SetPath", &setPath);
    b.method("ShortName", &shortName);
    b.method("Unique", &unique);
    g_fileNameSlot = uint32_t(b.slot("cFileName"));
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(TFILENAME, buildTFileName);

// FileFullName(cName): a name with a directory made absolute against the
// current directory; a bare name stays bare, so that a dataset rebound to
// another data source still finds it in that source's directory.
TS_FUNCTION(FILEFULLNAME) {
    std::string name = text(args[0]);
    if (!hasPath(name) || name[0] == '/') return Item::string(name);
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return Item::string(name);
    std::string dir = buf;
    if (name.starts_with("./")) name.erase(0, 2);
    return Item::string(dir + "/" + name);
}

// GetTempFileName(): a name for a new file in the temporary directory, with
// an extension, so that File() finds the file made under it.
TS_FUNCTION(GETTEMPFILENAME) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    if (dir.back() != '/') dir += '/';
    return Item::string(uniqueName(dir, "ts", ".tmp"));
}

}  // namespace ts
