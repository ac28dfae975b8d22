#pragma once
// A batch: one checked file written to chip after chip, each chip with a serial number of its own
// from the ledger, on one socket or on several at once (a round, a chip in each). The face asks its
// user before each round and says what became of each chip; this class keeps the series, reserves
// each chip's number, puts it in the chip's plan, starts the runs and finishes each number as its
// run ended.
#include <sys/stat.h>

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CheckedFile.h"
#include "app/ProgrammerSession.h"
#include "app/RunRecorder.h"
#include "ledger/Ledger.h"
#include "programming/SerialNumber.h"

struct TBatchSettings {
  std::shared_ptr<const TCheckedFile> File;  // checked, and passed
  TFuses Fuses;
  bool EraseFirst = false;
  std::optional<TSerialPlacement> Serial;
  std::string Series;             // the series' name, with Serial
  int Count = 0;                  // chips to write; 0 for as many as the face's user asks for
  std::string Command = "batch";  // what the ledger calls the runs
};

// What became of one chip.
struct TBatchChip {
  int Index = 0;           // 1 for the batch's first chip
  std::size_t Socket = 0;  // which of the batch's sockets wrote it
  std::optional<ledger::TReservation> Number;
  std::optional<TSerialApplied> Serial;  // the number in place, and what it replaced
  std::shared_ptr<const TRunPlan> Plan;  // what the run played, before an erase first
  eRunEnd How = eRunEnd::Complete;
  std::optional<uint16_t> Checksum;  // of a complete run
  std::chrono::nanoseconds Duration{0};
  std::string Said;           // the run's last words: what was written, what a stopped chip holds, a failure
  std::string RecordFailure;  // why the ledger has no record of it; empty when it has
  bool Written() const { return How == eRunEnd::Complete; }
};

// Why a batch ended.
enum class eBatchEnd {
  Going,        // not yet
  Done,         // the count was reached, or the face's user ended it between rounds
  Stopped,      // a chip was stopped: Stop, or a signal
  SerialError,  // a port failed
  Ledger,       // the ledger failed: before a chip, or at a chip's end
  Refused,      // the ledger's series has other values than the batch's
  Misfit,       // the next number does not fit its place
};

class TBatch : public QObject {
  Q_OBJECT

 public:
  TBatch(TBatchSettings Settings, ledger::TLedger& Ledger);
  ~TBatch() override;

  // A socket: the session that writes its chips and its port as the user named it. Before Begin.
  void AddSocket(TProgrammerSession& Session, std::string PortName);

  // Makes the series, or holds the ledger's to the batch's values. False, with the batch ended
  // and Problem() saying why, when it cannot go on.
  bool Begin();
  // Starts the next round: a number reserved and placed for every socket first, then every
  // socket's run. False, with the batch ended and Problem() saying why, when none started: the
  // ledger failed, a number does not fit, or the program is ending. A port that does not open ends
  // its chip at once (ChipEnded before this returns).
  bool StartRound();
  // For sockets whose sessions run on threads of their own (a gang's), driven by the face: the
  // round's chips for Sockets (indexes into the batch's sockets, in order), each number reserved
  // and placed, counted as begun. Empty, with the batch ended and Problem() saying why, when the
  // ledger failed or a number does not fit.
  std::vector<TBatchChip> ReserveRound(const std::vector<std::size_t>& Sockets);
  // Such a round's chips that never began (another socket's port did not open, a signal came
  // first): their numbers spoiled with Reason, the chips no longer counted.
  void Unbegun(const std::vector<TBatchChip>& Chips, const std::string& Reason);
  // Such a chip's run ended, with how, its duration, its words and its record's fate filled in. A
  // stop or a record that failed ends the batch; a port's failure costs only this chip. Tell a
  // round's Unbegun first: the chip as kept, numbered in the order told.
  const TBatchChip& Played(TBatchChip Chip);
  // Chips that may still begin: the count's rest, or as many as asked for without one.
  std::size_t Remaining() const;
  // A gang's sockets, for ReserveRound; AddSocket's count as well.
  void SetSockets(std::size_t Count) { GangSockets = Count; }

  // Stops every chip in progress as Stop does (its cycle let run, its number spoiled); the batch
  // ends with them.
  void Stop();
  // The face's user ends the batch between rounds.
  void End();

  // A round is under way.
  bool InProgress() const;
  // Another round may start: the batch has not ended and the count is not reached.
  bool Going() const;
  eBatchEnd Ended() const { return Why; }
  const std::string& Problem() const { return Trouble; }
  // The index the next round's first chip gets.
  int NextIndex() const { return Begun + 1; }
  std::size_t Sockets() const { return Slots.empty() ? GangSockets : Slots.size(); }
  const TBatchSettings& Settings() const { return Set; }
  // How long a chip's number stays reserved before another process may take it for abandoned:
  // twice the run's estimate, and a minute.
  std::chrono::milliseconds Bound() const { return ReservationBound; }

  // Said while the file on disk is no longer what was checked (the batch goes on writing what
  // it checked); empty while it is the same.
  std::string FileChange();
  // The chips ended so far, in the order they ended.
  const std::vector<TBatchChip>& Chips() const { return Done; }
  // "chip 3 written: serial 1002, checksum 0x2C1E, 9.8 s"; "chip 4 stopped: serial 1003 spoiled;
  // stopped after ..."
  static std::string ChipLine(const TBatchChip& Chip);
  // "serial 1000", "serials 1000 to 1003 and 1008", in the batch's step.
  std::string SerialText(const std::vector<int64_t>& Numbers) const;
  // "20 chips written, 1 stopped (serial 1007 spoiled); serials 1000 to 1020"
  std::string Summary() const;
  // The numbers of the chips begun, in the order they were reserved.
  std::vector<int64_t> Serials() const;
  // Numbers reserved and spoiled without a chip begun (one that did not fit, a round that never
  // began).
  const std::vector<int64_t>& SpoiledUnused() const { return Unused; }

 signals:
  // Also when the chip's port did not open.
  void ChipEnded(const TBatchChip& Chip);
  // Every socket's chip of the round has ended.
  void RoundEnded();

 private:
  struct TSocket;
  void RunEnded(TSocket& Socket, eRunEnd How);
  // Ends the batch, first reason first.
  void Finish(eBatchEnd How, const std::string& Problem = {});
  // Spoils numbers reserved for a round that did not begin.
  void SpoilRound(std::vector<TBatchChip>& Chips, const std::string& Reason);
  // The chip's number in place, its plan made; false with the batch ended when the number does
  // not fit.
  bool Place(TBatchChip& Chip);
  // The next chips' numbers reserved and placed, for Sockets; false with the batch ended, and
  // whatever was reserved spoiled, when the ledger or a number fails.
  bool Reserve(const std::vector<std::size_t>& Sockets, std::vector<TBatchChip>& Round);
  // A chip's end told: the batch ends as it says, and ChipEnded. A port's failure ends the batch,
  // and the round is tracked here, only for the batch's own sessions.
  void Told(TBatchChip Chip, bool OwnSessions);

  const TBatchSettings Set;
  ledger::TLedger& Book;
  std::vector<std::unique_ptr<TSocket>> Slots;
  std::size_t GangSockets = 0;
  std::chrono::milliseconds ReservationBound{0};
  int Begun = 0;
  bool Starting = false;  // inside StartRound: a chip that ends at once does not end the round
  std::vector<int64_t> Handed;
  eBatchEnd Why = eBatchEnd::Going;
  std::string Trouble;
  std::vector<TBatchChip> Done;
  std::vector<int64_t> Unused;
  // The file as last seen on disk, and whether it then held what was checked.
  struct stat Seen {};
  bool SeenOnce = false;
  std::string Change;
};
