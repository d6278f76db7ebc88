// "Калибровка": the calibration tab.
#pragma once

#include <QFrame>

namespace calibration {

class Tab7 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab7(QWidget* notebook);

    // Brings the tab up to date with the channel count and configuration; run by the
    // main window on every change of the selected tab and of the configuration selector.
    void change_tab_calibration();
};

}  // namespace calibration
