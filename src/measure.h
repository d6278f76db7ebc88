// "Измерения": the measurements tab.
#pragma once

#include <QFrame>

namespace measure {

class Tab5 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab5(QWidget* notebook);

    // Brings the tab up to date with the channel count and configuration; run by the
    // main window on every change of the selected tab and of the configuration selector.
    void change_tab_measure();
};

}  // namespace measure
