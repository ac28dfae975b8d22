#pragma once
// The hexadecimal digits of a HEX line: which characters are digits, and what each is worth.

// The digit, upper-cased; '-' for a character that is no hexadecimal digit.
constexpr char CheckASCII(char Ch) {
  if ((Ch >= '0' && Ch <= '9') || (Ch >= 'A' && Ch <= 'F')) return Ch;
  if (Ch >= 'a' && Ch <= 'f') return static_cast<char>(Ch - 'a' + 'A');
  return '-';
}

// 0 to 15 for a digit that has passed CheckASCII; anything else counts as 15.
constexpr int HexToDec(char Ch) {
  if (Ch >= '0' && Ch <= '9') return Ch - '0';
  if (Ch >= 'A' && Ch <= 'E') return Ch - 'A' + 10;
  return 15;
}
