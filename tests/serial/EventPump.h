#pragma once
// Waiting in tests: with the window thread's event loop running (deliveries are taken), or
// without it (deliveries stay pending).
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

// Runs the event loop until Done() holds or TimeoutMs have passed; returns Done().
inline bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 3000) {
  QDeadlineTimer deadline(TimeoutMs);
  while (!Done()) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(2, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs the event loop for Ms milliseconds.
inline void PumpFor(int Ms) {
  QEventLoop loop;
  QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Waits, without taking deliveries, until Done() holds or TimeoutMs have passed; returns Done().
inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 3000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline int64_t MillisecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}
