/*
 * Runs a batch of chips against the ledger, driven in one of two ways. For sockets added with
 * AddSocket, StartRound reserves and places a number for each socket, then starts every session,
 * and each session's RunEnded comes back through RunEnded into Told. For a gang, the face calls
 * ReserveRound, then Unbegun for the chips that never began, then Played for each chip that ran,
 * and Played also goes through Told. Told records each chip's end in Done and ends the batch
 * through Finish, which keeps only the first reason. Begun, Handed and Unused count the chips and
 * numbers that Summary and the exit report are built from.
 */
#include "app/Batch.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/Log.h"
#include "platform/PrintableText.h"
#include "programming/HexRecord.h"

namespace {

// The plural is made by adding "s" for any count but 1: Counted(0, "chip") gives "0 chips" and
// Counted(1, "chip") gives "1 chip".
std::string Counted(std::size_t N, const char* One) { return std::to_string(N) + " " + One + (N == 1 ? "" : "s"); }

// "1000", "1000 and 1002", "1000, 1002 and 1004"
std::string Listed(const std::vector<std::string>& Items) {
  std::string text;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    // The first item gets no separator, the last gets " and " and the rest get ", ", so one item
    // stands alone and an empty list gives an empty string.
    text += (i == 0 ? "" : i + 1 == Items.size() ? " and " : ", ") + Items[i];
  }
  return text;
}

// "serial 1000", "serials 1000 to 1020", "serials 1000 to 1003 and 1008": numbers a step apart
// make one range.
std::string SerialRanges(std::vector<int64_t> Numbers, int64_t Step) {
  // Numbers is taken by value, so sorting it leaves the caller's order alone. With Step 1, {1003,
  // 1000, 1001, 1002, 1008} sorts to 1000..1003 and 1008 and gives "serials 1000 to 1003 and
  // 1008"; with Step 2, {1000, 1002, 1004} gives "serials 1000 to 1004".
  std::sort(Numbers.begin(), Numbers.end());
  std::vector<std::string> ranges;
  for (std::size_t i = 0; i < Numbers.size();) {
    std::size_t last = i;
    while (last + 1 < Numbers.size() && Numbers[last + 1] - Numbers[last] == Step) ++last;
    ranges.push_back(std::to_string(Numbers[i]) + (last > i ? " to " + std::to_string(Numbers[last]) : ""));
    i = last + 1;
  }
  return (Numbers.size() == 1 ? "serial " : "serials ") + Listed(ranges);
}

// Any difference in device, inode, size, or modification or status-change time down to the
// nanosecond makes FileChange take the digest again; a rename or chmod changes the status time as
// well.
bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
         A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec &&
         A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

}  // namespace

// One socket of the batch's own sessions. Running is true from StartRound until that chip's
// RunEnded, so a run the face starts on the same session is ignored.
struct TBatch::TSocket {
  TProgrammerSession* Session = nullptr;
  std::string Port;
  std::unique_ptr<TRunRecorder> Recorder;
  bool Running = false;
  TBatchChip Chip;
  std::string LastReason;  // the last status's words
};

// The ledger is held by reference and must outlive the batch.
TBatch::TBatch(TBatchSettings Settings, ledger::TLedger& Ledger) : Set(std::move(Settings)), Book(Ledger) {}

TBatch::~TBatch() = default;

void TBatch::AddSocket(TProgrammerSession& Session, std::string PortName) {
  // The lambdas below capture the TSocket by reference, and the unique_ptr keeps its address fixed
  // when Slots grows.
  auto socket = std::make_unique<TSocket>();
  socket->Session = &Session;
  socket->Port = std::move(PortName);
  // Made before this batch's own connections, so that a chip's record is written when it ends here.
  socket->Recorder = std::make_unique<TRunRecorder>(Session, Book, Set.Command);
  TSocket& s = *socket;
  // With this as the context object, Qt drops both connections when the batch is destroyed, even
  // though the session may live on.
  connect(&Session, &TProgrammerSession::StatusChanged, this,
          [&s](eRunStatus, const QString& Reason) { s.LastReason = Reason.toStdString(); });
  connect(&Session, &TProgrammerSession::RunEnded, this, [this, &s](eRunEnd How) { RunEnded(s, How); });
  Slots.push_back(std::move(socket));
}

bool TBatch::Begin() {
  const THexCheck& check = Set.File->Check;
  const TChipModel& chip = *check.Plan.Chip;
  // Every number takes the same places, so the first one's plan is as long as any.
  TRunPlan plan = Set.Serial ? TRunPlan::Of(ApplySerial(check, *Set.Serial, Set.Serial->Start).Image, chip) : check.Plan;
  if (Set.EraseFirst) plan = plan.AfterErase();
  const auto estimate = std::chrono::ceil<std::chrono::milliseconds>(plan.Duration(TProgrammerSession::CharacterTime()));
  // An estimate of 9.8 s becomes 9800 ms after the ceil, giving a bound of 2 × 9800 ms + 60000 ms
  // = 79600 ms.
  ReservationBound = 2 * estimate + std::chrono::minutes(1);
  // Without a serial there is no series to make, and the ledger only records each chip's run.
  if (!Set.Serial) return true;
  const TSerialPlacement& serial = *Set.Serial;
  // These are the values the ledger holds the series to. A series of the same name with other
  // values is refused, and Begin ends the batch as Refused rather than Ledger.
  const ledger::TSeries series{Set.Series,
                               static_cast<int64_t>(serial.Start),
                               static_cast<int64_t>(serial.Step),
                               serial.At(),
                               serial.Locations(),
                               std::string(SerialFormatName(serial.Format)),
                               std::string(chip.Name)};
  if (Book.UseSeries(series)) return true;
  Finish(Book.SeriesRefused() ? eBatchEnd::Refused : eBatchEnd::Ledger, Book.Error());
  return false;
}

bool TBatch::Place(TBatchChip& Chip) {
  // A chip without a number plays the file's own plan.
  if (!Chip.Number) {
    Chip.Plan = PlanOf(Set.File);
    return true;
  }
  // ApplySerial writes this chip's number into the image. An error means the number does not fit
  // its place, and Finish stores the message with the chip's index so Reserve can pass it to
  // SpoilRound.
  TSerialApplied applied = ApplySerial(Set.File->Check, *Set.Serial, static_cast<uint64_t>(Chip.Number->Number));
  if (!applied.Error.empty()) {
    Finish(eBatchEnd::Misfit, applied.Error + "; the batch ends before chip " + std::to_string(Chip.Index));
    return false;
  }
  // The plan is rebuilt from the numbered image, so each chip's plan differs only in the serial's
  // bytes.
  Chip.Plan = std::make_shared<const TRunPlan>(TRunPlan::Of(applied.Image, *Set.File->Check.Plan.Chip));
  Chip.Serial = std::move(applied);
  return true;
}

void TBatch::SpoilRound(std::vector<TBatchChip>& Chips, const std::string& Reason) {
  for (const TBatchChip& chip : Chips) {
    if (!chip.Number) continue;
    // Each numbered chip's number goes to Unused as well as to the ledger. A failure to spoil is
    // only logged, so the other numbers of the round are still tried.
    Unused.push_back(chip.Number->Number);
    // Unfinished, the number is spoiled as abandoned when the series is next used; said here, it
    // carries its reason.
    if (!Book.Spoil(*chip.Number, Reason)) qCWarning(LogRun, "%s", Book.Error().c_str());
  }
  // The vector is cleared so that the caller keeps no chip whose number has been given up.
  Chips.clear();
}

bool TBatch::Reserve(const std::vector<std::size_t>& Sockets, std::vector<TBatchChip>& Round) {
  // Every socket's number first: a round the ledger cannot serve writes no chip.
  for (const std::size_t socket : Sockets) {
    TBatchChip chip;
    // Begun is not advanced here, so indexes follow the chips already begun: with Begun 4 and
    // three sockets, the chips get 5, 6 and 7.
    chip.Index = Begun + static_cast<int>(Round.size()) + 1;
    chip.Socket = socket;
    if (Set.Serial) {
      chip.Number = Book.Reserve(Set.Series, ReservationBound);
      if (!chip.Number) {
        const std::string error = Book.Error();
        // The chip whose reservation failed has no number and is not in Round yet, so only the
        // numbers reserved before it are spoiled.
        SpoilRound(Round, "the round did not begin: " + error);
        Finish(eBatchEnd::Ledger, error);
        return false;
      }
    }
    Round.push_back(std::move(chip));
    // The chip is pushed before Place, so a number that does not fit is spoiled with the others.
    // Place has already called Finish, which is why Trouble holds the misfit's words here.
    if (!Place(Round.back())) {
      SpoilRound(Round, Trouble);
      return false;
    }
  }
  return true;
}

bool TBatch::StartRound() {
  if (!Going()) return false;
  std::vector<std::size_t> sockets;
  for (std::size_t i = 0; i < Slots.size(); ++i) sockets.push_back(i);
  std::vector<TBatchChip> round;
  if (!Reserve(sockets, round)) return false;
  bool started = false;
  // While Starting is set, Told does not treat the round as over. A chip whose port fails inside
  // Start would otherwise end the round before the later sockets start.
  Starting = true;
  for (std::size_t i = 0; i < round.size(); ++i) {
    TSocket& socket = *Slots[i];
    // The socket list is 0 to Slots.size() - 1, so round[i] belongs to Slots[i].
    socket.Chip = std::move(round[i]);
    const TBatchChip& chip = socket.Chip;
    socket.Running = true;
    socket.LastReason.clear();
    // Begun and Handed are counted before Start, because Start may end the chip at once and Told
    // then reads Begun.
    ++Begun;
    if (chip.Number) Handed.push_back(chip.Number->Number);
    socket.Recorder->Expect(Set.File, socket.Port, chip.Number);
    // A false Start with Running already cleared means RunEnded has run, for example because the
    // port did not open. That chip has been told, so it counts as started.
    if (socket.Session->Start(chip.Plan, Set.Fuses, Set.EraseFirst) || !socket.Running) {
      started = true;
      continue;
    }
    // Told to end before the port opened: this chip and the rest of the round are not begun.
    std::vector<TBatchChip> rest;
    // The chip at i was already moved into its socket and is taken back from there, undoing its
    // Begun and its Handed entry (pushed last). Chips after it are still in round.
    for (std::size_t j = i; j < round.size(); ++j) {
      TSocket& unstarted = *Slots[j];
      if (j == i) {
        unstarted.Running = false;
        rest.push_back(std::move(unstarted.Chip));
        --Begun;
        if (rest.back().Number) Handed.pop_back();
      } else {
        rest.push_back(std::move(round[j]));
      }
    }
    SpoilRound(rest, "the batch was ended before the chip's port opened");
    Finish(eBatchEnd::Stopped, "the batch was ended before chip " + std::to_string(chip.Index) + "'s port opened");
    break;
  }
  Starting = false;
  // When every run ended inside Start, Told skipped the end of the round, so it is handled here.
  // Done is set once the count is reached, and RoundEnded is emitted only if some chip was
  // started.
  if (!InProgress()) {
    if (Why == eBatchEnd::Going && Set.Count > 0 && Begun >= Set.Count) Finish(eBatchEnd::Done);
    if (started) emit RoundEnded();
  }
  return started;
}

std::vector<TBatchChip> TBatch::ReserveRound(const std::vector<std::size_t>& Sockets) {
  std::vector<TBatchChip> round;
  // For a gang, the batch starts no session, so the chips count as begun and their numbers as
  // handed as soon as they are reserved.
  if (!Going() || !Reserve(Sockets, round)) return {};
  for (const TBatchChip& chip : round) {
    ++Begun;
    if (chip.Number) Handed.push_back(chip.Number->Number);
  }
  return round;
}

void TBatch::Unbegun(const std::vector<TBatchChip>& Chips, const std::string& Reason) {
  // A copy is made because SpoilRound clears the vector it is given.
  std::vector<TBatchChip> spoiled = Chips;
  for (const TBatchChip& chip : Chips) {
    --Begun;
    // Removing the number from Handed puts it only in Unused after SpoilRound, so Summary does not
    // count it twice.
    if (chip.Number) std::erase(Handed, chip.Number->Number);
  }
  SpoilRound(spoiled, Reason);
}

const TBatchChip& TBatch::Played(TBatchChip Chip) {
  // Numbered as they are told, so that chips of a round that did not begin leave no gap.
  Chip.Index = static_cast<int>(Done.size()) + 1;
  // Going() says when the count is reached; a chip told later may still stop the batch.
  Told(std::move(Chip), false);
  return Done.back();
}

// Going ensures Begun < Count whenever Count > 0, so the difference is never negative. With Count
// 10 and 8 begun, this gives 2, and a gang of four plays two sockets.
std::size_t TBatch::Remaining() const {
  if (!Going()) return 0;
  return Set.Count > 0 ? static_cast<std::size_t>(Set.Count - Begun) : SIZE_MAX;
}

void TBatch::RunEnded(TSocket& Socket, eRunEnd How) {
  // A run of the face's own on the same session is not the batch's.
  if (!Socket.Running) return;
  // Clearing Running first means InProgress in Told no longer counts this socket.
  Socket.Running = false;
  TBatchChip chip = std::move(Socket.Chip);
  chip.How = How;
  // The checksum is read from the session only for a complete run. The recorder, connected before
  // the batch in AddSocket, has already handled this end and supplies the duration and any record
  // failure.
  if (How == eRunEnd::Complete) chip.Checksum = Socket.Session->Progress().Checksum();
  chip.Duration = Socket.Recorder->Duration();
  chip.RecordFailure = Socket.Recorder->Failure();
  chip.Said = Socket.LastReason;
  Told(std::move(chip), true);
}

void TBatch::Told(TBatchChip Chip, bool OwnSessions) {
  TBatchChip chip = std::move(Chip);
  switch (chip.How) {
    case eRunEnd::Complete:
      break;
    case eRunEnd::Stopped:
    // A shutdown ends the batch as a stop does.
    case eRunEnd::Shutdown:
      Finish(eBatchEnd::Stopped, "chip " + std::to_string(chip.Index) + " was stopped");
      break;
    case eRunEnd::SerialError:
      // A port failure ends the batch only on its own sessions; in a gang only that chip is lost.
      if (OwnSessions) Finish(eBatchEnd::SerialError, chip.Said);
      break;
  }
  // The ledger no longer knows what was written: no chip more until it does.
  if (!chip.RecordFailure.empty()) Finish(eBatchEnd::Ledger, chip.RecordFailure);
  Done.push_back(std::move(chip));
  // The round is over only for the batch's own sessions, outside StartRound, once no socket is
  // running.
  const bool roundOver = OwnSessions && !Starting && !InProgress();
  // Finish keeps its first reason, so Done is set here only if nothing ended the batch earlier.
  if (roundOver && Why == eBatchEnd::Going && Set.Count > 0 && Begun >= Set.Count) Finish(eBatchEnd::Done);
  // ChipEnded passes a reference into Done, which is valid only until Done grows again.
  emit ChipEnded(Done.back());
  if (roundOver) emit RoundEnded();
}

void TBatch::Stop() {
  // Finish comes first, so Going is false before any session is stopped and no new round can
  // begin.
  Finish(eBatchEnd::Stopped, "the batch was stopped");
  for (const auto& socket : Slots) {
    if (socket->Running) socket->Session->Stop();
  }
}

// A user's end carries no problem text, so Ended prints only the summary.
void TBatch::End() { Finish(eBatchEnd::Done); }

void TBatch::Finish(eBatchEnd How, const std::string& Problem) {
  // Only the first end counts: later calls change neither Why nor Trouble.
  if (Why != eBatchEnd::Going) return;
  Why = How;
  Trouble = Problem;
  qCDebug(LogRun, "batch ends after %d chips: %s", Begun, Problem.c_str());
}

bool TBatch::InProgress() const {
  // A gang batch has no Slots, so this is false for it.
  return std::any_of(Slots.begin(), Slots.end(), [](const auto& Socket) { return Socket->Running; });
}

// Count 0 means no limit, and only an end stops the batch.
bool TBatch::Going() const { return Why == eBatchEnd::Going && (Set.Count == 0 || Begun < Set.Count); }

std::string TBatch::FileChange() {
  const std::string& path = Set.File->Path;
  const std::string name = platform::DisplayName(path);
  const std::string goesOn = ": the batch goes on writing what it checked (start it again to write the file as it is now)";
  struct stat now {};
  if (stat(path.c_str(), &now) != 0) {
    // SeenOnce is cleared, so once the file is back, its digest is taken again whatever its times.
    SeenOnce = false;
    return Change = name + " is no longer there (" + std::strerror(errno) + ")" + goesOn;
  }
  // The digest decides; the file's times and size only say when to take it again.
  if (SeenOnce && SameFile(now, Seen)) return Change;
  // Seen is stored before reading. A file that cannot be read keeps returning the same message
  // until its stat changes.
  Seen = now;
  SeenOnce = true;
  QFile file(QString::fromStdString(path));
  QCryptographicHash digest(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !digest.addData(&file)) {
    return Change = name + " cannot be read any more (" + file.errorString().toStdString() + ")" + goesOn;
  }
  // Change stores the verdict so that calls with an unchanged stat return it without reading the
  // file.
  const bool same = digest.result().toHex().toStdString() == Set.File->Sha256;
  return Change = same ? std::string() : name + " has changed since the batch checked it" + goesOn;
}

std::string TBatch::ChipLine(const TBatchChip& Chip) {
  const std::string chip = "chip " + std::to_string(Chip.Index);
  const std::string serial = Chip.Number ? "serial " + std::to_string(Chip.Number->Number) : "";
  switch (Chip.How) {
    case eRunEnd::Complete: {
      // The duration is shown in seconds with one decimal, and the checksum as four hex digits, 0
      // when there is none.
      const std::string seconds = platform::Decimal(std::chrono::duration<double>(Chip.Duration).count(), 1) + " s";
      return chip + " written: " + (serial.empty() ? "" : serial + ", ") + "checksum " +
             HexText(Chip.Checksum.value_or(0), 4) + ", " + seconds;
    }
    case eRunEnd::Stopped:
    case eRunEnd::Shutdown: {
      std::string text = chip + " stopped";
      if (!serial.empty()) text += ": " + serial + " spoiled";
      if (!Chip.Said.empty()) text += (serial.empty() ? ": " : "; ") + Chip.Said;
      return text;
    }
    case eRunEnd::SerialError:
      // A serial error falls through to the failure line after the switch.
      break;
  }
  return chip + " failed (Serial Error)" + (serial.empty() ? "" : ": " + serial + " spoiled");
}

// A copy is returned, so later rounds do not change what the caller holds.
std::vector<int64_t> TBatch::Serials() const { return Handed; }

std::string TBatch::SerialText(const std::vector<int64_t>& Numbers) const {
  // Without a serial the step is 1, so consecutive numbers join into ranges.
  return SerialRanges(Numbers, Set.Serial ? static_cast<int64_t>(Set.Serial->Step) : 1);
}

std::string TBatch::Summary() const {
  std::size_t written = 0;
  std::vector<int64_t> stopped, failed;
  std::size_t stoppedChips = 0, failedChips = 0;
  for (const TBatchChip& chip : Done) {
    if (chip.Written()) {
      ++written;
      continue;
    }
    // Every chip that was not written counts as stopped unless its port failed.
    const bool stop = chip.How != eRunEnd::SerialError;
    ++(stop ? stoppedChips : failedChips);
    if (chip.Number) (stop ? stopped : failed).push_back(chip.Number->Number);
  }
  const int64_t step = Set.Serial ? static_cast<int64_t>(Set.Serial->Step) : 1;
  auto spoiled = [step](const std::vector<int64_t>& Numbers) {
    return Numbers.empty() ? std::string() : " (" + SerialRanges(Numbers, step) + " spoiled)";
  };
  std::string text = Counted(written, "chip") + " written";
  if (stoppedChips > 0) text += ", " + std::to_string(stoppedChips) + " stopped" + spoiled(stopped);
  if (failedChips > 0) text += ", " + std::to_string(failedChips) + " failed" + spoiled(failed);
  // Handed holds every begun chip's number, written or not. With 20 written and 1007 stopped among
  // 1000 to 1020, the text is "20 chips written, 1 stopped (serial 1007 spoiled); serials 1000 to
  // 1020".
  if (!Handed.empty()) text += "; " + SerialRanges(Handed, step);
  // Unused holds numbers spoiled without a chip, so they appear apart from Handed.
  if (!Unused.empty()) text += "; " + SerialRanges(Unused, step) + " spoiled, no chip begun";
  return text;
}
