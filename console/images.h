// Decimal images of integers and the joining of two strings, into buffers
// that the caller owns (on its own stack): nothing here allocates or locks.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

// The longest image of a signed 32-bit value: a sign position and ten digits.
constexpr std::int32_t max_image_length = 11;

// Writes the image of `value` into buffer[0..result): a blank (for 0 and
// positive values) or a minus sign, then the digits without leading zeros.
// Returns the number of characters written, 2 to 11. `buffer` must hold at
// least 1 + the number of digits characters.
std::int32_t image_integer(std::int32_t value, char* buffer);

// Writes `first` and, right behind it, `second` into `destination`, which the
// caller sizes to hold both.
void str_concat_2(char* destination, std::string_view first, std::string_view second);

}  // namespace console
