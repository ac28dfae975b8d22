#pragma once
// The one JSON document that check, program and erase print with --json: what was checked or
// written, the outcome, the port. The manual page lists the fields; a batch prints one object per
// chip with the same fields.
#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <string>

#include "app/CheckedFile.h"
#include "programming/ChipModel.h"
#include "programming/ProgrammingRun.h"

// How a command ended, as the "outcome" field says it.
enum class eOutcome { Complete, FileError, UsageError, SerialError, LedgerError, Stopped };
const char* OutcomeName(eOutcome Outcome);

namespace run_report {

// The file and what a run of it writes: file, sha256, lines, words, word_ranges, id_words,
// eeprom_bytes, messages, characters.
void AddFile(QJsonObject& Report, const TCheckedFile& File);
// {"value": 16369, "names": "_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF"}
QJsonObject Configuration(const TChipModel& Chip, uint16_t Word);
// Seconds, to the millisecond.
double Seconds(std::chrono::nanoseconds Time);
// outcome, status, text, exit_status, and reason for a failure.
void AddOutcome(QJsonObject& Report, eOutcome Outcome, const std::string& Status, const std::string& Text, int ExitStatus);
// What a run did: words_written, configuration_word (with written), checksum when it completed,
// duration_s, estimate_s.
void AddRun(QJsonObject& Report, const TProgrammingRun& Run, std::chrono::nanoseconds Duration);
// The document on standard output, indented, ending in a newline.
void Print(const QJsonObject& Report);
// The object on standard output in one line, as one of several: a line each.
void PrintLine(const QJsonObject& Report);

}  // namespace run_report
