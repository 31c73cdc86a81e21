#include "console/images.h"

#include <algorithm>

namespace console {

std::int32_t image_integer(std::int32_t value, char* buffer) {
  // The working value is never positive, so the most negative value needs no
  // special case and nothing overflows.
  buffer[0] = value >= 0 ? ' ' : '-';
  std::int32_t w = value >= 0 ? -value : value;
  std::int32_t digits = 1;
  for (std::int32_t rest = w / 10; rest != 0; rest /= 10)
    ++digits;
  // Truncating division: w % 10 carries the sign of w, here 0 or negative.
  for (std::int32_t position = digits; position >= 1; --position) {
    buffer[position] = static_cast<char>('0' - w % 10);
    w /= 10;
  }
  return 1 + digits;
}

void str_concat_2(char* destination, std::string_view first, std::string_view second) {
  std::copy(first.begin(), first.end(), destination);
  std::copy(second.begin(), second.end(), destination + first.size());
}

}  // namespace console
