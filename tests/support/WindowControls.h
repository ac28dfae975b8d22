#pragma once
// The main window's controls, found by their object names as the form gives them.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include "app/PortField.h"

struct TWindowControls {
  TWindowControls() = default;
  explicit TWindowControls(const QWidget& Form)
      : Label1(Find<QLabel>(Form, "Label1")),
        Label2(Find<QLabel>(Form, "Label2")),
        OscLabel(Find<QLabel>(Form, "OscLabel")),
        LoadButt(Find<QPushButton>(Form, "LoadButt")),
        ExitButt(Find<QPushButton>(Form, "ExitButt")),
        CPCB(Find<QCheckBox>(Form, "CPCB")),
        PWRTCB(Find<QCheckBox>(Form, "PWRTCB")),
        WDTCB(Find<QCheckBox>(Form, "WDTCB")),
        ScrollBar1(Find<QScrollBar>(Form, "ScrollBar1")),
        ComEdit(Find<TPortField>(Form, "ComEdit")) {}

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* OscLabel = nullptr;
  QPushButton* LoadButt = nullptr;
  QPushButton* ExitButt = nullptr;
  QCheckBox* CPCB = nullptr;
  QCheckBox* PWRTCB = nullptr;
  QCheckBox* WDTCB = nullptr;
  QScrollBar* ScrollBar1 = nullptr;
  TPortField* ComEdit = nullptr;

 private:
  // A control the form lacks is a broken form: no test goes on without it.
  template <class T>
  static T* Find(const QWidget& Form, const char* Name) {
    T* control = Form.findChild<T*>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly);
    if (!control) qFatal("the window has no %s", Name);
    return control;
  }
};
