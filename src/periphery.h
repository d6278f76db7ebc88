// "Периферия": the periphery tab: expansion slots, current output and HART.
#pragma once

#include <QFrame>

#include "text_value.h"

namespace periphery {

class Tab1 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab1(QWidget* notebook);

    // Rebuilds the slot-1 frame for the output type shown (attached to
    // textvariable_type_reg_slot1).
    void create_base_cont1();
    // Rebuilds the slot-2 frame for the output type shown (attached to
    // textvariable_type_reg_slot2).
    void create_base_cont2();

    // Output type of slot 1.
    text_value::TextValue textvariable_type_reg_slot1{QStringLiteral("Отключен")};
    // Output type of slot 2.
    text_value::TextValue textvariable_type_reg_slot2{QStringLiteral("Отключен")};
};

}  // namespace periphery
