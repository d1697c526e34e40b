// The parts of a table's file name: its directory-less name, its extension,
// and the names of its companion files (memo file, structural index bag).
#pragma once

#include <string>
#include <string_view>

namespace ts::rdd {

// "dir/t.dbf" -> "t.dbf"
inline std::string_view fileNameOf(std::string_view path) noexcept {
    size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "dir/t.dbf" -> ".dbf"; "" without an extension.
inline std::string_view extensionOf(std::string_view path) noexcept {
    std::string_view name = fileNameOf(path);
    size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// "dir/t.dbf" -> "t"
inline std::string_view stemOf(std::string_view path) noexcept {
    std::string_view name = fileNameOf(path);
    return name.substr(0, name.size() - extensionOf(name).size());
}

// "dir/t.dbf" with ".dbt" -> "dir/t.dbt"
inline std::string withExtension(std::string_view path, std::string_view ext) {
    return std::string(path.substr(0, path.size() - extensionOf(path).size())) + std::string(ext);
}

}  // namespace ts::rdd
