// Shared pieces of the table-driver tests: a scratch directory per test,
// fixture paths, calling the language's functions by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rdd/area_table.h"
#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/set.h"

namespace rddtest {

inline std::string fixture(const std::string& name) { return std::string(TS_FIXTURES_DIR) + "/dbf/" + name; }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh directory for the test's files, removed afterwards, with every
// work area closed and the SET values restored.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rddtestXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        ts::rdd::closeAllAreas();
        ts::rdd::selectArea(1);
        std::filesystem::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string copyFixture(const std::string& name) {
        std::filesystem::copy_file(fixture(name), path(name), std::filesystem::copy_options::overwrite_existing);
        return path(name);
    }

    std::string dir_;
    ts::SettingsGuard settings_;
};

inline ts::Item call(std::string_view fn, std::initializer_list<ts::Item> args = {}) { return ts::callFunction(fn, args); }
inline ts::Item eval(std::string_view text) { return ts::macro::evaluate(text); }

// The error a call raises, as GenCode/SubCode; 0/0 when none.
struct Raised {
    int genCode = 0;
    int subCode = 0;
};
template <class Fn>
Raised raisedBy(Fn fn) {
    try {
        fn();
    } catch (const ts::RuntimeError& e) {
        return Raised{ts::errorGenCode(e.error()), ts::errorSubCode(e.error())};
    }
    return Raised{};
}

inline ts::Item row(const char* name, const char* type, int len, int dec) {
    return ts::Array::of({ts::Item(name), ts::Item(type), ts::Item(len), ts::Item(dec)});
}

}  // namespace rddtest
