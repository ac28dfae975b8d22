// The window's own handlers, without a run.
#include <QTest>

#include "tests/support/WindowFixture.h"

using Window = WindowFixture;

TEST_F(Window, DescriptionAndStartValues) {
  EXPECT_EQ(Form->windowTitle(), "Velmora");
  EXPECT_EQ(Form->size(), QSize(231, 104));
  EXPECT_EQ(Form->font().pixelSize(), 11);
  EXPECT_EQ(Form->Label1->text(), "Idle");
  EXPECT_EQ(Form->LoadButt->text(), "Start");
  EXPECT_EQ(Form->OscLabel->text(), "RC");
  EXPECT_EQ(Form->ComEdit->text(), "1");
  EXPECT_EQ(Form->Serial1.GetBaudrate(), 1200);
  EXPECT_EQ(Form->Serial1.GetRxQueueSize(), 100);
  EXPECT_EQ(Form->Serial1.GetTxQueueSize(), 100);
  EXPECT_FALSE(Form->Serial1.GetCheckParity());
  EXPECT_EQ(Form->Serial1.GetNotifyErrors(), neEvent);
  EXPECT_EQ(Form->Serial1.GetDataBits(), d7bit);
  EXPECT_EQ(Form->Timer1.interval(), 30);
  EXPECT_EQ(Form->Timer1.timerType(), Qt::PreciseTimer);
  EXPECT_FALSE(Form->Timer1.isActive());
  // Tab order as the form gives it.
  QList<QWidget*> order = {Form->LoadButt, Form->ExitButt, Form->CPCB, Form->PWRTCB,
                           Form->WDTCB,    Form->ScrollBar1, Form->ComEdit};
  for (int i = 0; i + 1 < order.size(); ++i) EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
}

TEST_F(Window, PortFieldTakesOneToFourAndAnythingElseAsOne) {
  struct {
    Qt::Key Key;
    char Text;
    int Port;
  } cases[] = {{Qt::Key_3, '3', 3}, {Qt::Key_7, '7', 1}, {Qt::Key_4, '4', 4}, {Qt::Key_A, 'a', 1},
               {Qt::Key_2, '2', 2}, {Qt::Key_Backspace, '\b', 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.Text));
    Form->Label1->setText("Serial Error");
    Form->ComEdit->selectAll();
    QTest::keyClick(Form->ComEdit, c.Key, Qt::NoModifier);
    EXPECT_EQ(Form->Serial1.GetPort(), c.Port);
    EXPECT_EQ(Form->Label1->text(), "Idle");
    EXPECT_EQ(Form->ComEdit->text(), QString::number(c.Port));
  }
}

TEST_F(Window, ScrollBarSelectsTheOscillator) {
  const char* names[] = {"RC", "HS", "XT", "LP"};
  for (int position : {3, 1, 2, 0}) {
    Form->ScrollBar1->setValue(position);
    EXPECT_EQ(Form->OscLabel->text(), names[position]);
  }
}
