// Integer images and the joining of two strings: the exact characters, the
// exact lengths, nothing written past them, and no heap allocation.

#include "console/images.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_hooks.h"

namespace {

constexpr char guard = '#';

// The image of `value`, checking that nothing was written past its length.
std::string image_of(std::int32_t value) {
  std::array<char, console::max_image_length + 4> buffer;
  buffer.fill(guard);
  const std::int32_t length = console::image_integer(value, buffer.data());
  EXPECT_GE(length, 2);
  EXPECT_LE(length, console::max_image_length);
  for (std::size_t i = static_cast<std::size_t>(length); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], guard) << "written past the image of " << value;
  }
  return {buffer.data(), static_cast<std::size_t>(length)};
}

TEST(image_integer, gives_a_sign_position_and_the_digits) {
  const struct {
    std::int32_t value;
    std::string_view text;
  } cases[] = {
      {0, " 0"},
      {7, " 7"},
      {-7, "-7"},
      {2147483647, " 2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
      {1000000000, " 1000000000"},
  };
  for (const auto& c : cases) {
    const std::string image = image_of(c.value);
    EXPECT_EQ(image, c.text);
    EXPECT_EQ(image.size(), c.text.size()) << c.value;
  }
}

TEST(image_integer, matches_the_decimal_text_at_every_change_of_digit_count) {
  // 10^k - 1, 10^k and 10^k + 1 for every k, either sign, and the limits.
  std::vector<std::int32_t> values = {1, -1, std::numeric_limits<std::int32_t>::max() - 1,
                                      std::numeric_limits<std::int32_t>::min() + 1};
  for (std::int64_t p = 10; p <= 1'000'000'000; p *= 10) {
    for (const std::int64_t v : {p - 1, p, p + 1}) {
      values.push_back(static_cast<std::int32_t>(v));
      values.push_back(static_cast<std::int32_t>(-v));
    }
  }
  for (const std::int32_t v : values) {
    char expected[16];
    std::snprintf(expected, sizeof expected, v < 0 ? "%d" : " %d", v);
    EXPECT_EQ(image_of(v), expected);
  }
}

// Joins `first` and `second` into a buffer, checking that nothing was
// written past their combined length.
std::string joined(std::string_view first, std::string_view second) {
  std::array<char, 32> buffer;
  buffer.fill(guard);
  console::str_concat_2(buffer.data(), first, second);
  const std::size_t length = first.size() + second.size();
  for (std::size_t i = length; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], guard) << "written past \"" << first << "\" + \"" << second << "\"";
  }
  return {buffer.data(), length};
}

TEST(str_concat_2, writes_the_second_string_right_behind_the_first) {
  const struct {
    std::string_view first;
    std::string_view second;
    std::string_view result;
  } cases[] = {
      {"", "", ""},
      {"", "ab", "ab"},
      {"ab", "", "ab"},
      {"ab", "cde", "abcde"},
      {"\xff\x80", "\x01", "\xff\x80\x01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joined(c.first, c.second), c.result);
}

TEST(str_concat_2, builds_the_programs_lines_from_images) {
  // The controller's line: "Saved Id: " and the image of the saved id.
  const std::string saved = joined("Saved Id: ", image_of(1));
  EXPECT_EQ(saved, "Saved Id:  1");
  EXPECT_EQ(saved.size(), 12u);
  // The worker's cycle line: the image of its id and " loops".
  const std::string loops = joined(image_of(2), " loops");
  EXPECT_EQ(loops, " 2 loops");
  EXPECT_EQ(loops.size(), 8u);
  // The longest controller line fits the 21 characters it is given.
  EXPECT_EQ(joined("Saved Id: ", image_of(std::numeric_limits<std::int32_t>::min())).size(), 21u);
}

TEST(images, do_not_allocate) {
  constexpr int rounds = 10'000;
  char image[console::max_image_length];
  char line[21];
  std::int64_t checksum = 0;
  const std::int64_t before = alloc_hooks::allocations();
  for (int i = 0; i < rounds; ++i) {
    const std::int32_t length = console::image_integer(
        static_cast<std::int32_t>(std::int64_t{i} * 214'749 - 1'000'000'000), image);
    console::str_concat_2(line, "Saved Id: ", {image, static_cast<std::size_t>(length)});
    checksum += length + line[10 + length - 1];
  }
  const std::int64_t after = alloc_hooks::allocations();
  EXPECT_EQ(after, before);
  EXPECT_GT(checksum, 0);  // keeps the loop from being optimised away
}

}  // namespace
