// "Сист. настр.": the system settings tab.
#pragma once

#include <QFrame>

#include "text_value.h"

namespace system_settings {

class Tab10 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab10(QWidget* notebook);

    // Brings the tab up to date with the channel count and configuration; run by the
    // main window on every change of the selected tab and of the configuration selector.
    void change_settings_tab();

    // Configuration selector (the main window runs the tab-change dispatch on every write).
    text_value::TextValue textvariable_configuration_device{QStringLiteral("Многоканальный")};
};

}  // namespace system_settings
