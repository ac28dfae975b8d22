#pragma once
// The one JSON document that check, program and erase print with --json: what was checked or
// written, the outcome, the port. The manual page lists the fields; a batch prints one object per
// chip with the same fields, and a summary.
#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <string>

#include "app/CheckedFile.h"
#include "programming/ChipModel.h"
#include "programming/ProgrammingRun.h"
#include "programming/SerialNumber.h"

// How a command ended, as the "outcome" field says it.
enum class eOutcome { Complete, FileError, UsageError, SerialError, LedgerError, Stopped };
const char* OutcomeName(eOutcome Outcome);

namespace run_report {

// The file and what a run of it writes: file, sha256, lines, words, word_ranges, id_words,
// eeprom_bytes, messages, characters.
void AddFile(QJsonObject& Report, const TCheckedFile& File);
// What a run of Plan writes, made from Image: words, word_ranges, id_words, eeprom_bytes, messages,
// characters.
void AddImage(QJsonObject& Report, const THexImage& Image, const TRunPlan& Plan);
// A serial number in place: {"number": 1000, "at": "eeprom:16", "placement": "EEPROM 0x10 to 0x11,
// 2 bytes le", "replaces": [{"address": 16, "was": 255, "value": 232}]}.
QJsonObject Serial(const TSerialPlacement& Placement, const TSerialApplied& Applied);
// {"value": 16369, "names": "_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF"}
QJsonObject Configuration(const TChipModel& Chip, uint16_t Word);
// Seconds, to the millisecond.
double Seconds(std::chrono::nanoseconds Time);
// outcome, status, text, and reason for a failure: how a run ended.
void AddEnd(QJsonObject& Report, eOutcome Outcome, const std::string& Status, const std::string& Text);
// The same and exit_status: how a command ended.
void AddOutcome(QJsonObject& Report, eOutcome Outcome, const std::string& Status, const std::string& Text, int ExitStatus);
// What a run did: words_written, configuration_word (with written), checksum when it completed,
// duration_s, estimate_s.
void AddRun(QJsonObject& Report, const TProgrammingRun& Run, std::chrono::nanoseconds Duration);
// The document on standard output, ending in a newline: indented, or in one line (a batch's
// objects, a line each).
void Print(const QJsonObject& Report, bool OneLine = false);

}  // namespace run_report
