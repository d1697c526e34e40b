// Taking a condition text of the expression language apart just far enough to
// rewrite it: tokens, the names of variables among them, the top-level parts
// joined by .AND. and .OR., NIL guards for those names, and the replacement of
// names by other text. A scanner of quotes, brackets and separators: it checks
// no syntax and never fails.
//
// The language sees the same operations as the class TExpParser and the
// function UPPERSINTILDES; the memory engine and the column filters call them
// here directly.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ts::expr {

// Connector codes between parts.
constexpr int kConnectorAnd = 1;
constexpr int kConnectorOr = 2;

struct Part {
    std::string text;
    int connector;  // what joins it to the next part; 0 after the last
};

// Tokens in order, each followed depth first by the tokens of its closing
// bracket group.
std::vector<std::string> tokens(std::string_view text);
// The tokens that name variables, in order, repeats kept.
std::vector<std::string> vars(std::string_view text);
bool isVar(std::string_view token);
// The top-level parts of the text.
std::vector<Part> parts(std::string_view text);
// Each part that uses variables becomes "( v1 != NIL .AND. ... part )".
std::string addNoNilToVars(std::string_view text);

// Names matched whole, without case and accents, outside quotes only.
class NameTable {
public:
    // The first replacement given for a name stays.
    void add(std::string_view name, std::string replacement);
    const std::string* find(std::string_view word) const;

private:
    std::unordered_map<std::string, std::string> map_;
};
std::string replaceVars(std::string_view text, const NameTable& names);

// Upper case with the accents of Latin vowels dropped (Windows-1252 bytes),
// read up to the first NUL byte.
std::string upperSinTildes(std::string_view text);

}  // namespace ts::expr
