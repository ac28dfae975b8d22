#include "tests/cli/Screen.h"

#include <algorithm>

#include "platform/PrintableText.h"

namespace {
const std::string ClearToEnd = "\033[K";

// Splits Text at carriage returns and newlines, the controls taken away.
template <typename TOnPiece>
void Pieces(const std::string& Text, TOnPiece OnPiece) {
  std::string piece;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text.compare(i, ClearToEnd.size(), ClearToEnd) == 0) {
      OnPiece(piece, 'K');
      piece.clear();
      i += ClearToEnd.size() - 1;
    } else if (Text[i] == '\r' || Text[i] == '\n') {
      OnPiece(piece, Text[i]);
      piece.clear();
    } else {
      piece += Text[i];
    }
  }
  OnPiece(piece, '\0');
}
}  // namespace

std::vector<std::string> ScreenLines(const std::string& Text, std::size_t Columns) {
  // Characters are bytes here: the progress line is ASCII.
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  Pieces(Text, [&](const std::string& Piece, char Control) {
    for (char c : Piece) {
      if (column == Columns) {
        lines.emplace_back();
        column = 0;
      }
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
    if (Control == 'K') lines.back().resize(std::min(lines.back().size(), column));
    if (Control == '\r') column = 0;
    if (Control == '\n') {
      lines.emplace_back();
      column = 0;
    }
  });
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::size_t WidestDrawnLine(const std::string& Text) {
  std::size_t widest = 0;
  Pieces(Text, [&](const std::string& Piece, char) { widest = std::max(widest, platform::DisplayWidth(Piece)); });
  return widest;
}
