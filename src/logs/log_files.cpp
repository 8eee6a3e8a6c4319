/*
 * Builds the file name of a saved log. log_file_name joins the stamp from log_timestamp and the
 * cleaned tab name from sanitize_log_name; the functions share no state, and the calendar is
 * worked out here by plain arithmetic.
 */
#include "logs/log_files.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace velnorix::logs {
namespace {

bool is_kept(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '@' || c == '_';
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_leap(std::uint64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

}  // namespace

std::string sanitize_log_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // Moves `i` past one character and makes `c` negative for ill-formed bytes, which therefore
    // become "_" too: "a/b" gives "a_b".
    U8_NEXT(s, i, length, c);
    if (c >= 0 && is_kept(c)) out.append(text.substr(start, i - start));
    else out.push_back('_');
  }
  return out;
}

std::string log_timestamp(std::uint64_t seconds) {
  const std::uint64_t second = seconds % 60;
  const std::uint64_t minute = (seconds / 60) % 60;
  const std::uint64_t hour = (seconds / 3600) % 24;
  std::uint64_t days = seconds / 86400;
  // Every 400 years hold the same number of days, whichever year they start in.
  std::uint64_t year = 1970 + 400 * (days / 146097);
  // Fewer than 400 years of days remain, which bounds the loop below. For 951782400 seconds there
  // are 11016 days: taking off 1970 to 1999 (10957) leaves 59 in 2000, and January leaves 28, less
  // than the 29 of February, so the stamp starts with 20000229.
  days %= 146097;
  for (;;) {
    const std::uint64_t length = is_leap(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  const unsigned month_length[12] = {31, is_leap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned month = 0;
  while (month < 11 && days >= month_length[month]) days -= month_length[month++];
  char text[64];
  // `month` and `days` count from zero here, hence the added ones.
  std::snprintf(text, sizeof text, "%04llu%02u%02llu_%02llu%02llu%02llu", static_cast<unsigned long long>(year),
                month + 1, static_cast<unsigned long long>(days + 1), static_cast<unsigned long long>(hour),
                static_cast<unsigned long long>(minute), static_cast<unsigned long long>(second));
  return text;
}

std::string log_file_name(std::uint64_t seconds, std::string_view tab_name) {
  return log_timestamp(seconds) + "_" + sanitize_log_name(tab_name) + ".log";
}

}  // namespace velnorix::logs
