#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a call on the window thread, with the signal's number, so
// that a run killed from outside still closes the port (lowering DTR and RTS) before the program
// ends.
#include <QObject>
#include <functional>

class QSocketNotifier;

class TSignalShutdown : public QObject {
  Q_OBJECT
 public:
  explicit TSignalShutdown(std::function<void(int Signal)> OnSignal, QObject* Parent = nullptr);
  ~TSignalShutdown() override;

 private:
  std::function<void(int Signal)> Handler;
  QSocketNotifier* Notifier = nullptr;
};
