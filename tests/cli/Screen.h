#pragma once
// What a terminal shows after it was sent Text, for the few controls progress lines use: carriage
// return, newline, clear to the end of the line or of the screen, and lines up (a block of lines
// redrawn in place). Lines wider than the terminal wrap, as a real one's do, so a line too long
// shows as two.
#include <string>
#include <vector>

std::vector<std::string> ScreenLines(const std::string& Text, std::size_t Columns);
// The widest line Text ever drew, in columns, before wrapping.
std::size_t WidestDrawnLine(const std::string& Text);
