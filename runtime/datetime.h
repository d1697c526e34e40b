// Dates and timestamps: Julian day numbers (0 is the empty date), milliseconds
// of the day, and their texts under SET DATEFORMAT and SET EPOCH.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ts::dt {

int32_t julian(int year, int month, int day) noexcept;  // 0 when invalid
void civil(int32_t julian, int& year, int& month, int& day) noexcept;

std::string dtos(int32_t julian);                       // "YYYYMMDD", 8 blanks when empty
int32_t stod(std::string_view text) noexcept;           // 0 when invalid
std::string dtoc(int32_t julian);                       // SET DATEFORMAT
int32_t ctod(std::string_view text) noexcept;           // SET DATEFORMAT and EPOCH
std::string ttos(int32_t julian, int32_t millis);       // "YYYYMMDDHHMMSSfff"

}  // namespace ts::dt
