#include "tests/cli/Screen.h"

#include <algorithm>
#include <cctype>

#include "platform/PrintableText.h"

namespace {
// Splits Text at carriage returns, newlines and the escapes a progress block uses (clear to the
// end of the line, K; clear to the end of the screen, J; N lines up, A), the controls taken away.
template <typename TOnPiece>
void Pieces(const std::string& Text, TOnPiece OnPiece) {
  std::string piece;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\033' && i + 1 < Text.size() && Text[i + 1] == '[') {
      std::size_t end = i + 2, count = 0;
      while (end < Text.size() && std::isdigit(static_cast<unsigned char>(Text[end]))) count = count * 10 + (Text[end++] - '0');
      if (end < Text.size() && (Text[end] == 'K' || Text[end] == 'J' || Text[end] == 'A')) {
        OnPiece(piece, Text[end], count ? count : 1);
        piece.clear();
        i = end;
        continue;
      }
    }
    if (Text[i] == '\r' || Text[i] == '\n') {
      OnPiece(piece, Text[i], 1);
      piece.clear();
    } else {
      piece += Text[i];
    }
  }
  OnPiece(piece, '\0', 0);
}
}  // namespace

std::vector<std::string> ScreenLines(const std::string& Text, std::size_t Columns) {
  // Characters are bytes here: the progress lines are ASCII.
  std::vector<std::string> lines(1);
  std::size_t row = 0, column = 0;
  auto down = [&] {
    if (++row == lines.size()) lines.emplace_back();
    column = 0;
  };
  Pieces(Text, [&](const std::string& Piece, char Control, std::size_t Count) {
    for (char c : Piece) {
      if (column == Columns) down();
      std::string& line = lines[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
    if (Control == 'K') lines[row].resize(std::min(lines[row].size(), column));
    if (Control == 'J') {
      lines[row].resize(std::min(lines[row].size(), column));
      lines.resize(row + 1);
    }
    if (Control == 'A') row -= std::min(row, Count);
    if (Control == '\r') column = 0;
    if (Control == '\n') down();
  });
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::size_t WidestDrawnLine(const std::string& Text) {
  std::size_t widest = 0;
  Pieces(Text, [&](const std::string& Piece, char, std::size_t) { widest = std::max(widest, platform::DisplayWidth(Piece)); });
  return widest;
}
