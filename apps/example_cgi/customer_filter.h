// The filter form: a text typed under each column, made into a condition by
// the column-filter rules of a memory dataset (GetFilterExp), so that what
// a visitor typed only ever becomes literal values and comparisons, never
// expression text of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/item.h"

namespace example {

// A column the form filters: its field name in the dataset, the name of its
// form input and the heading it shows under.
struct FilterColumn {
    const char* field;
    const char* input;
    const char* label;
};
inline constexpr FilterColumn kFilterColumns[] = {
    {"NAME", "name", "Name"}, {"CITY", "city", "City"}, {"AMOUNT", "amount", "Amount"}};

struct Customer {
    int64_t id;
    std::string name, city;
    double amount;
};

struct Selection {
    std::string condition;  // "" when nothing was typed
    std::vector<Customer> rows;
    size_t total = 0;  // rows before the filter
};

// The rows ({ID, NAME, CITY, AMOUNT} arrays) the typed texts select, in
// their order, by the form inputs' names.
Selection selectCustomers(const ts::Item& rows, const std::map<std::string, std::string>& typed);

}  // namespace example
