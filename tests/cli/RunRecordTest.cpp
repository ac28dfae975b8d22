// What program, erase and check leave behind besides the chip: one row per run in a real SQLite
// ledger, nothing written when the ledger cannot take the row, a record that fails after the chip
// was written said loudly, and --json's one document, read back with QJsonDocument. The real
// binary against the emulated chip on a pty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "emulator/ChipPeer.h"
#include "ledger/Ledger.h"
#include "tests/cli/LedgerRuns.h"
#include "tests/cli/VelmoraProcess.h"
#include "tests/ledger/Taker.h"
#include "tests/support/DataRecord.h"
#include "tests/support/OpenWatch.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// Two program words, two data EEPROM bytes and an ID word; the file's __config asks for XT with the
// power-up timer (0x3FF1).
const std::string Small = DataRecord(0x0000, {0x01, 0x30, 0x8C, 0x00}) + "\n" + DataRecord(0x4202, {0x41, 0x00, 0x42, 0x00}) +
                          "\n" + DataRecord(0x4000, {0x05, 0x00}) + "\n:02400E00F13F80\n:00000001FF\n";

// What a reader shows after a run of Small: 1022 blank words (0xFC00 - 2 x 0x3FFF in 16 bits), the
// words 0x3001 and 0x008C, and the configuration word 0x3FF1; without code protection the ID word
// does not count.
constexpr uint16_t SmallChecksum = static_cast<uint16_t>(0xFC00 - 2 * 0x3FFF + 0x3001 + 0x008C + 0x3FF1);

QJsonObject Document(const TVelmoraResult& Result) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(Result.Out), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in\n" << Result.Out;
  EXPECT_TRUE(doc.isObject()) << Result.Out;
  return doc.object();
}

std::string Str(const QJsonObject& O, const char* Key) { return O.value(QLatin1String(Key)).toString().toStdString(); }

class RunRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Peer.Start());
    ASSERT_FALSE(Dir.Path().empty());
    ASSERT_TRUE(Watch.Watch("port", Peer.SlavePath()));
  }
  std::string File(const std::string& Name, const std::string& Text) {
    return Dir.Write(Name, Text);
  }
  std::vector<std::pair<std::string, std::string>> Env() const {
    return {{"VELMORA_COM1", Peer.SlavePath()}, {"XDG_CONFIG_HOME", Dir.Path()}, {"XDG_DATA_HOME", Dir.Path()}};
  }
  std::vector<ledger::TRun> Runs(const std::string& Path) { return LedgerRuns(Path); }
  bool PortOpened() { return Watch.First("port", TOpenWatch::Opened) >= 0; }

  TChipPeer Peer;
  TTempDir Dir{"velmora-record"};
  TOpenWatch Watch;
};

TEST_F(RunRecord, ProgramAndEraseEachLeaveOneRowWithWhatTheyWrote) {
  const std::string hex = File("small.hex", Small);
  const std::string book = Dir.Path() + "/book.sqlite";
  const TVelmoraResult program = RunVelmora({"program", "--ledger", book, "--port", Peer.SlavePath(), hex}, Env());
  ASSERT_EQ(program.Status, 0) << program.Err;
  const TVelmoraResult erase = RunVelmora({"erase", "--ledger", book, "--chip", "16F84A"}, Env());
  ASSERT_EQ(erase.Status, 0) << erase.Err;
  // The default ledger, where nothing names another.
  const TVelmoraResult again = RunVelmora({"program", hex}, Env());
  ASSERT_EQ(again.Status, 0) << again.Err;

  const std::vector<ledger::TRun> runs = Runs(book);
  ASSERT_EQ(runs.size(), 2u);
  const ledger::TRun& p = runs[0];
  EXPECT_EQ(p.Command, "program");
  EXPECT_EQ(p.Port, Peer.SlavePath());  // as it was named
  EXPECT_EQ(p.Device, Peer.SlavePath());
  EXPECT_EQ(p.Chip, "PIC16F84");
  EXPECT_EQ(p.File, hex);
  EXPECT_EQ(p.FileSha256, Sha256Sum(hex));
  EXPECT_EQ(p.FileSha256.size(), 64u);
  EXPECT_EQ(p.ConfigurationWord, std::optional<uint16_t>(0x3FF1));
  EXPECT_EQ(p.Checksum, std::optional<uint16_t>(SmallChecksum));
  EXPECT_EQ(p.Outcome, "Programming Complete");
  EXPECT_GT(p.Duration, 500ms);  // the settling time, six messages with their cycles
  EXPECT_LT(p.Duration, 60s);
  EXPECT_FALSE(p.Serial);
  EXPECT_FALSE(p.Station.empty());

  const ledger::TRun& e = runs[1];
  EXPECT_EQ(e.Command, "erase");
  EXPECT_EQ(e.Port, "1");
  EXPECT_EQ(e.Device, Peer.SlavePath());
  EXPECT_EQ(e.Chip, "PIC16F84A");
  EXPECT_EQ(e.File, "");
  EXPECT_EQ(e.FileSha256, "");
  EXPECT_FALSE(e.ConfigurationWord);
  EXPECT_FALSE(e.Checksum);
  EXPECT_EQ(e.Outcome, "Erase Complete");
  EXPECT_GE(e.Time, p.Time);

  const std::vector<ledger::TRun> own = Runs(Dir.Path() + "/velmora/ledger.sqlite");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].FileSha256, p.FileSha256);
}

// Before the port opens: a ledger locked by another program for more than 5 s, or one this user
// cannot write, ends the command with status 4 and the ledger's name and reason.
TEST_F(RunRecord, ALockedOrReadOnlyLedgerLeavesTheChipUntouched) {
  const std::string hex = File("small.hex", Small);
  const std::string book = Dir.Path() + "/book.sqlite";
  {
    std::string problem;
    ASSERT_TRUE(ledger::TLedger::Open(*ledger::ParseLedgerLocation(book, problem), problem)) << problem;
  }
  struct TCase {
    const char* Name;
    bool Locked;  // else read-only
    std::vector<std::string> Args;
    std::string Said;
  };
  const TCase cases[] = {
      {"locked, program", true, {"program", "--ledger", book, hex}, "velmora: ledger " + book + " is locked: "},
      {"read-only, program", false, {"program", "--ledger", book, hex}, "velmora: ledger " + book + " is read-only: "},
      {"read-only, erase", false, {"erase", "--ledger", book}, "velmora: ledger " + book + " is read-only: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string user;
    std::unique_ptr<TTaker> holder;
    if (c.Locked) {
      holder = std::make_unique<TTaker>(std::vector<std::string>{"hold", book});
      ASSERT_EQ(holder->Line(), "held") << holder->Errors();
    } else if (geteuid() == 0) {
      // Root writes whatever the modes say: the command runs as another user, who may read the
      // file and the directory but write neither.
      ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
      ASSERT_EQ(chmod(book.c_str(), 0444), 0);
      user = "nobody";
    } else {
      ASSERT_EQ(chmod(book.c_str(), 0444), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    const TVelmoraResult r = RunVelmora(c.Args, Env(), false, 0, {}, user);
    const auto took = std::chrono::steady_clock::now() - start;
    chmod(book.c_str(), 0644);
    chmod(Dir.Path().c_str(), 0700);
    EXPECT_EQ(r.Status, 4) << r.Err;
    EXPECT_TRUE(Contains(r.Err, c.Said)) << r.Err;
    if (c.Locked) {
      EXPECT_GE(took, 4500ms) << "a lock is waited for 5 s";
    }
    EXPECT_FALSE(PortOpened());
    if (holder) {
      EXPECT_EQ(holder->Finish(), 0) << holder->Errors();
    }
  }
  EXPECT_EQ(Peer.SessionsEnded(), 0u);
  EXPECT_TRUE(Runs(book).empty());
}

// The ledger taken by another program while the chip is written: the run completes, its record
// waits its 5 s and fails, and the command says so and ends with status 4; the chip holds the file.
TEST_F(RunRecord, ARecordThatCannotBeWrittenAfterTheChipWasIsSaidLoudly) {
  std::string words;
  for (unsigned record = 0; record < 4; ++record) {
    words += DataRecord(record * 16, {0x01, 0x30, 0x02, 0x30, 0x03, 0x30, 0x04, 0x30, 0x05, 0x30, 0x06, 0x30, 0x07,
                                      0x30, 0x08, 0x30}) +
             "\n";
  }
  const std::string hex = File("words.hex", words + ":00000001FF\n");
  const std::string book = Dir.Path() + "/book.sqlite";
  TVelmoraProcess velmora({"program", "-q", "--json", "--ledger", book, hex}, Env());
  ASSERT_TRUE(Peer.WaitForSessionStart(30s));
  TTaker holder({"hold", book});
  ASSERT_EQ(holder.Line(), "held") << holder.Errors();
  const TVelmoraResult r = velmora.Wait(120s);
  EXPECT_EQ(holder.Finish(), 0) << holder.Errors();

  EXPECT_EQ(r.Status, 4) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "velmora: the chip is written, but the run is not recorded: ledger " + book + " is locked: "))
      << r.Err;
  const QJsonObject doc = Document(r);
  EXPECT_EQ(Str(doc, "outcome"), "ledger-error");
  EXPECT_EQ(Str(doc, "status"), "Programming Complete");
  EXPECT_FALSE(doc.value("recorded").toBool(true));
  EXPECT_TRUE(Contains(Str(doc, "record_failure"), "is locked")) << Str(doc, "record_failure");
  const auto chip = Peer.WaitForSessionEnd(5s);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->ProgramWords.size(), 32u);
  EXPECT_TRUE(chip->ConfigWritten);
  EXPECT_TRUE(Runs(book).empty());
}

TEST_F(RunRecord, JsonOnEachCommandIsOneDocumentWithTheHumanLinesOnStandardError) {
  const std::string hex = File("small.hex", Small);
  const std::string sum = Sha256Sum(hex);

  const TVelmoraResult check = RunVelmora({"check", "--json", "--chip", "16F84A", hex}, Env());
  EXPECT_EQ(check.Status, 0) << check.Err;
  EXPECT_TRUE(Contains(check.Err, "a run on a PIC16F84A (--chip) would write:")) << check.Err;
  QJsonObject doc = Document(check);
  EXPECT_EQ(Str(doc, "command"), "check");
  EXPECT_EQ(Str(doc, "chip"), "PIC16F84A");
  EXPECT_EQ(Str(doc, "file"), hex);
  EXPECT_EQ(Str(doc, "sha256"), sum);
  EXPECT_EQ(doc.value("words").toInt(), 2);
  EXPECT_EQ(doc.value("id_words").toArray(), (QJsonArray{QJsonObject{{"address", 0x2000}, {"value", 5}}}));
  EXPECT_EQ(doc.value("eeprom_bytes").toArray(),
            (QJsonArray{QJsonObject{{"address", 1}, {"value", 0x41}}, QJsonObject{{"address", 2}, {"value", 0x42}}}));
  const QJsonObject word = doc.value("configuration_word").toObject();
  EXPECT_EQ(word.value("value").toInt(), 0x3FF1);
  EXPECT_EQ(Str(word, "names"), "_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF");
  EXPECT_EQ(Str(word, "from"), "file");
  EXPECT_EQ(doc.value("checksum").toInt(), SmallChecksum);
  EXPECT_GT(doc.value("estimate_s").toDouble(), 0.5);
  EXPECT_EQ(Str(doc, "outcome"), "complete");
  EXPECT_EQ(doc.value("exit_status").toInt(), 0);

  const TVelmoraResult program = RunVelmora({"program", "--json", hex}, Env());
  EXPECT_EQ(program.Status, 0) << program.Err;
  EXPECT_TRUE(Contains(program.Err, "Programming Complete: 2 words, 1 ID word, 2 EEPROM bytes")) << program.Err;
  doc = Document(program);
  EXPECT_EQ(Str(doc, "command"), "program");
  EXPECT_EQ(Str(doc, "sha256"), sum);
  EXPECT_EQ(doc.value("words_written").toInt(), 2);
  EXPECT_EQ(doc.value("configuration_word").toObject().value("value").toInt(), 0x3FF1);
  EXPECT_TRUE(doc.value("configuration_word").toObject().value("written").toBool());
  EXPECT_EQ(doc.value("checksum").toInt(), SmallChecksum);
  EXPECT_EQ(Str(doc, "outcome"), "complete");
  EXPECT_EQ(Str(doc, "status"), "Programming Complete");
  EXPECT_TRUE(Contains(Str(doc, "text"), "2 words, 1 ID word, 2 EEPROM bytes and configuration word 0x3FF1"));
  EXPECT_EQ(Str(doc, "port"), "1");
  EXPECT_EQ(Str(doc, "device"), Peer.SlavePath());
  EXPECT_EQ(Str(doc, "ledger"), Dir.Path() + "/velmora/ledger.sqlite");
  EXPECT_TRUE(doc.value("recorded").toBool());
  EXPECT_GT(doc.value("duration_s").toDouble(), 0.5);
  EXPECT_FALSE(doc.contains("reason"));

  const TVelmoraResult erase = RunVelmora({"erase", "--json"}, Env());
  EXPECT_EQ(erase.Status, 0) << erase.Err;
  doc = Document(erase);
  EXPECT_EQ(Str(doc, "command"), "erase");
  EXPECT_EQ(Str(doc, "status"), "Erase Complete");
  EXPECT_EQ(Str(doc, "outcome"), "complete");
  EXPECT_FALSE(doc.contains("configuration_word"));

  // Failures: the document says why, and the exit status stays the command's.
  const std::string bad = File("bad.hex", DataRecord(0, {0x01, 0x30}) + "\n:0400000001308C0040\n:00000001FF\n");
  struct TFailure {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::pair<std::string, std::string>> Env;
    int Status;
    const char* Outcome;
    std::string Reason;
  };
  auto noPort = Env();
  noPort.front().second = Dir.Path() + "/no-port";
  const TFailure failures[] = {
      {"check of a bad line", {"check", "--json", bad}, Env(), 1, "file-error", bad + ":2: checksum does not match"},
      {"program of a bad line", {"program", "--json", bad}, Env(), 1, "file-error", bad + ":2: checksum does not match"},
      {"a port that is not there", {"program", "--json", hex}, noPort, 3, "serial-error", Dir.Path() + "/no-port does not exist"},
      {"an unknown chip", {"erase", "--json", "--chip", "16F88"}, Env(), 2, "usage-error", "--chip 16F88: not a chip"},
      {"a ledger that is no ledger", {"erase", "--json", "--ledger", hex}, Env(), 4, "ledger-error", "ledger " + hex + " is not a ledger"},
  };
  for (const TFailure& f : failures) {
    SCOPED_TRACE(f.Name);
    const TVelmoraResult r = RunVelmora(f.Args, f.Env);
    EXPECT_EQ(r.Status, f.Status) << r.Err;
    doc = Document(r);
    EXPECT_EQ(Str(doc, "outcome"), f.Outcome);
    EXPECT_EQ(Str(doc, "reason").rfind(f.Reason, 0), 0u) << Str(doc, "reason");
    EXPECT_EQ(doc.value("exit_status").toInt(), f.Status);
    EXPECT_TRUE(Contains(r.Err, "velmora: ")) << "the human line is missing";
  }
}

}  // namespace
