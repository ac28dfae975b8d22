#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/TempDir.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // A window made without a settings file of its own must not read or write the user's, and
  // whatever this program starts inherits the same.
  TTempDir config("velmora-config");
  if (config.Path().empty()) return 1;
  qputenv("XDG_CONFIG_HOME", config.Path().c_str());
  // Nor the user's ledger.
  qputenv("XDG_DATA_HOME", config.Path().c_str());
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
