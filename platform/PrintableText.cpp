#include "platform/PrintableText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t LongName = 100;
const std::string Ellipsis = "\xE2\x80\xA6";  // …

// One character of a name as shown, and the columns it takes (an escape takes several).
struct TShown {
  std::string Text;
  std::size_t Width;
};

// Length of the UTF-8 sequence starting at Text[At], 0 when it is none (or a C1 control).
std::size_t Utf8Length(const std::string& Text, std::size_t At) {
  const auto byte = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char lead = byte(At);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || At + length > Text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(At + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(At + i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool bad = overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
  // U+0080 to U+009F steer some terminals as ESC does.
  if (bad || (code >= 0x80 && code <= 0x9F)) return 0;
  return length;
}

std::string Escaped(unsigned char Byte) {
  switch (Byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
      const char* digits = "0123456789abcdef";
      return std::string("\\x") + digits[Byte >> 4] + digits[Byte & 15];
    }
  }
}

std::vector<TShown> Characters(const std::string& Name) {
  std::vector<TShown> shown;
  for (std::size_t i = 0; i < Name.size();) {
    const auto byte = static_cast<unsigned char>(Name[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back({std::string(1, Name[i]), 1});
      ++i;
    } else if (const std::size_t length = byte >= 0x80 ? Utf8Length(Name, i) : 0) {
      shown.push_back({Name.substr(i, length), 1});
      i += length;
    } else {
      const std::string escape = Escaped(byte);
      shown.push_back({escape, escape.size()});
      ++i;
    }
  }
  return shown;
}

std::size_t Width(std::vector<TShown>::const_iterator From, std::vector<TShown>::const_iterator To) {
  std::size_t width = 0;
  for (; From != To; ++From) width += From->Width;
  return width;
}

// The characters that fit in Room columns from the front (Forward) or from the back.
std::string Fitting(std::vector<TShown>::const_iterator From, std::vector<TShown>::const_iterator To, std::size_t Room,
                    bool Forward) {
  std::vector<const std::string*> taken;
  std::size_t width = 0;
  while (From != To) {
    const TShown& c = Forward ? *From++ : *--To;
    if (width + c.Width > Room) break;
    width += c.Width;
    taken.push_back(&c.Text);
  }
  std::string text;
  if (Forward) {
    for (const std::string* t : taken) text += *t;
  } else {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) text += **it;
  }
  return text;
}

}  // namespace

std::string DisplayName(const std::string& Name) {
  const std::vector<TShown> shown = Characters(Name);
  std::string whole;
  for (const TShown& c : shown) whole += c.Text;
  if (Width(shown.begin(), shown.end()) <= LongName) return whole;

  // The file name starts after the last slash; a directory's name ending in one keeps it.
  auto nameStart = shown.end();
  for (auto it = shown.end(); it != shown.begin();) {
    --it;
    if (it->Text == "/" && it + 1 != shown.end()) {
      nameStart = it + 1;
      break;
    }
    if (it == shown.begin()) nameStart = it;
  }
  const std::size_t room = LongName - 1;  // the ellipsis takes one
  const std::size_t nameWidth = Width(nameStart, shown.end());
  if (nameWidth + 8 <= room) {
    // The start of the directories, then "…/" and the whole file name.
    return Fitting(shown.begin(), nameStart, room - nameWidth - 1, true) + Ellipsis + "/" +
           Fitting(nameStart, shown.end(), nameWidth, true);
  }
  // A file name that is long itself: its start and its end.
  return Fitting(shown.begin(), shown.end(), room / 2, true) + Ellipsis +
         Fitting(shown.begin(), shown.end(), room - room / 2, false);
}

std::size_t DisplayWidth(const std::string& Text) {
  // UTF-8 continuation bytes start no character of their own.
  return static_cast<std::size_t>(
      std::count_if(Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

std::string FileMessage(const std::string& Name, int Line, const std::string& Text) {
  return DisplayName(Name) + (Line > 0 ? ":" + std::to_string(Line) : "") + ": " + Text;
}

std::string Decimal(double Value, int Decimals) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, Value, std::chars_format::fixed, Decimals);
  if (error != std::errc()) return "?";
  return std::string(text, end);
}

}  // namespace platform
