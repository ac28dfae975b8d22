// The real velmora on an X server of the test's own, driven as a user would through Qt's own file
// dialog: Start, a path typed into the dialog, Return. Once the dialog has closed nothing of it
// may be left on screen (its completion list used to stay and take the next click), so that one
// click on Exit ends the program. The next start opens the dialog where the file was chosen.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "emulator/ChipPeer.h"
#include "tests/support/RealDesktop.h"

namespace {
using namespace std::chrono_literals;

class RealDialog : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) Desktop.PrintLogs();
  }
  TRealDesktop Desktop;
};

TEST_F(RealDialog, LeavesNoWindowBehindAndTheFirstClickOnExitEndsTheProgram) {
  ASSERT_TRUE(Desktop.StartServer()) << "no X server";
  TChipPeer peer;
  ASSERT_TRUE(peer.Start());
  ASSERT_TRUE(Desktop.StartVelmora(peer.SlavePath()));
  // The end record alone: a whole run, in about a second.
  const std::string hex = Desktop.Dir() + "/end.hex";
  std::ofstream(hex) << ":00000001FF\n";

  const std::string failed = Desktop.StartRunWith(hex);
  ASSERT_TRUE(failed.empty()) << failed;
  const auto session = peer.WaitForSessionEnd(30s);
  ASSERT_TRUE(session) << "the run never ended";
  EXPECT_TRUE(session->ConfigWritten);
  // Back at idle, the title says so.
  ASSERT_EQ(Desktop.WaitForWindow(TRealDesktop::IdleTitle), Desktop.MainWindow());

  std::vector<std::string> others = Desktop.VisibleWindows();
  std::erase(others, Desktop.MainWindow());
  for (const std::string& id : others) {
    std::string name;
    Desktop.XDoTool({"getwindowname", id}, &name);
    ADD_FAILURE() << "window " << id << " (" << name.substr(0, name.find('\n')) << ") is still on screen";
  }

  ASSERT_TRUE(Desktop.Click(Desktop.MainWindow(), ExitButton));
  int status = 0;
  ASSERT_TRUE(Desktop.Velmora.WaitForExit(20s, status)) << "still running after one click on Exit";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The directory the file came from is remembered in the user's settings file, and the next
  // start of the program opens the dialog there: the file's bare name is enough.
  std::ostringstream settings;
  settings << std::ifstream(Desktop.Dir() + "/velmora/velmora.conf").rdbuf();
  EXPECT_NE(settings.str().find("HexDirectory=" + Desktop.Dir() + "\n"), std::string::npos) << settings.str();
  ASSERT_TRUE(Desktop.StartVelmora(peer.SlavePath()));
  const std::string again = Desktop.StartRunWith("end.hex");
  ASSERT_TRUE(again.empty()) << again;
  EXPECT_TRUE(peer.WaitForSessionEnd(30s)) << "no run from the remembered directory";
  ASSERT_EQ(Desktop.WaitForWindow(TRealDesktop::IdleTitle), Desktop.MainWindow());
  ASSERT_TRUE(Desktop.Click(Desktop.MainWindow(), ExitButton));
  ASSERT_TRUE(Desktop.Velmora.WaitForExit(20s, status));
  EXPECT_EQ(status, 0);
}

}  // namespace
