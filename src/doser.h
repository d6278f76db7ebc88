// "Дозатор": the dosing tab.
#pragma once

#include <QFrame>

#include "text_value.h"

namespace doser {

class Tab3 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab3(QWidget* notebook);

    // Brings the tab up to date with the channel count and configuration; run by the
    // main window on every change of the selected tab and of the configuration selector.
    void change_tab_doser();
    // Shows or removes the dose value row (attached to textvariable_choice_dose).
    void change_choice_dose();

    // Dose selection.
    text_value::TextValue textvariable_choice_dose{QStringLiteral("Уст.")};
};

}  // namespace doser
