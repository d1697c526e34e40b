// The page: the filter form, the condition it became, the rows it selects,
// and what the request did to the database. Every text that came from the
// request or the database is HTML-escaped.
#pragma once

#include <map>
#include <string>

#include "customer_book.h"
#include "customer_filter.h"

namespace example {

// The HTML document in the program's code page (Windows-1252); the caller
// converts it to the charset it declares.
std::string customerPage(const std::map<std::string, std::string>& typed, const Selection& selection,
                         const CustomerBook& book);

}  // namespace example
