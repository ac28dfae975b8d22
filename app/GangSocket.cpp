/*
 * Runs each socket's programming session on a thread of its own. The constructor starts that
 * thread and blocks until Serve has built the loop, mailbox and session and published them under
 * ReadyLock, so commands can be posted as soon as it returns. Commands travel to that thread
 * through Inbox. The session's signals are reduced to plain values there and posted back through
 * Outbox, to be emitted again on the owning thread.
 */
#include "app/GangSocket.h"

#include <QEventLoop>

#include "app/ProgrammerSession.h"

TGangSocket::TGangSocket(std::shared_ptr<platform::ISerialDriver> Driver, std::string Device, std::string FailureHint,
                         std::string EraseFirstWay)
    : DevicePath(std::move(Device)) {
  Thread = std::thread([this, Driver = std::move(Driver), FailureHint = std::move(FailureHint),
                        EraseFirstWay = std::move(EraseFirstWay)]() mutable {
    Serve(std::move(Driver), std::move(FailureHint), std::move(EraseFirstWay));
  });
  std::unique_lock lock(ReadyLock);
  // The wait must end before the constructor returns: Inbox, Loop and Held stay null until Serve
  // sets them, and a command posted earlier would go through a null Inbox.
  ReadyCv.wait(lock, [this] { return Ready; });
}

TGangSocket::~TGangSocket() {
  // Quitting from inside the socket's own loop lets Serve return and destroy the session on its
  // thread; join waits for that before the members go.
  OnSocket([this] { Loop->quit(); });
  Thread.join();
}

void TGangSocket::Serve(std::shared_ptr<platform::ISerialDriver> Driver, std::string FailureHint,
                        std::string EraseFirstWay) {
  // The loop first: the session's timer and its port's monitor need this thread's event dispatcher.
  QEventLoop loop;
  TThreadMailbox inbox;
  TProgrammerSession session(std::move(Driver), DevicePath);
  session.FailureHint = std::move(FailureHint);
  session.SetEraseFirstWay(std::move(EraseFirstWay));
  // What the session tells, as values: nothing of Qt's crosses to the other thread.
  connect(&session, &TProgrammerSession::StatusChanged, &session, [this](eRunStatus Status, const QString& Reason) {
    // Reason is copied into a std::string so no QString is shared between threads, and it becomes
    // a QString again on the receiving side.
    Here([this, Status, reason = Reason.toStdString()] { emit StatusChanged(Status, QString::fromStdString(reason)); });
  });
  connect(&session, &TProgrammerSession::AddressChanged, &session, [this](const QString& Text) {
    Here([this, text = Text.toStdString()] { emit AddressChanged(QString::fromStdString(text)); });
  });
  connect(&session, &TProgrammerSession::RunStarted, &session, [this, &session] {
    // The plan is read here on the session thread while the session is live; only the two plain
    // numbers travel.
    const TRunPlan& plan = session.Progress().Plan();
    const int32_t words = plan.ProgramWords();
    const std::chrono::nanoseconds duration = plan.Duration(TProgrammerSession::CharacterTime());
    Here([this, words, duration] { emit RunStarted(words, duration); });
  });
  connect(&session, &TProgrammerSession::MessageSent, &session, [this, &session] {
    const int32_t words = session.Progress().WordsWritten();
    const std::chrono::nanoseconds left = session.TimeLeft();
    Here([this, words, left] { emit MessageSent(words, left); });
  });
  connect(&session, &TProgrammerSession::RunEnded, &session,
          [this](eRunEnd How) { Here([this, How] { emit RunEnded(How); }); });
  {
    std::lock_guard lock(ReadyLock);
    Inbox = &inbox;
    Loop = &loop;
    Held = &session;
    Ready = true;
  }
  ReadyCv.notify_all();
  loop.exec();
}

void TGangSocket::Open(std::shared_ptr<const TRunPlan> Plan, const TFuses& Fuses, bool EraseFirst) {
  OnSocket([this, Plan = std::move(Plan), Fuses, EraseFirst]() mutable {
    // Open's result goes back through Here, so Opened is emitted on the owning thread, not the
    // socket's.
    const bool open = Held->Open(std::move(Plan), Fuses, EraseFirst);
    Here([this, open] { emit Opened(open); });
  });
}

void TGangSocket::Begin() {
  OnSocket([this] { Held->Begin(); });
}

void TGangSocket::Cancel() {
  OnSocket([this] {
    Held->Cancel();
    Here([this] { emit Cancelled(); });
  });
}

void TGangSocket::Stop() {
  OnSocket([this] {
    // A port opened for a run that has not begun has nothing to let finish.
    if (Held->InProgress()) {
      Held->Stop();
    } else {
      Held->Cancel();
    }
  });
}
