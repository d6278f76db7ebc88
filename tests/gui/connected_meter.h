// Fixture of the settings and clock tests: a frozen virtual meter (its clock stands still)
// connected through the real link, with empty logs, and the engineer's typing and choosing.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <utility>

#include "config.h"
#include "device_link.h"
#include "gelt_sim.h"
#include "main_window.h"

namespace connected_test {

// Replaces the whole text of `edit` key by key.
inline void type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

// The engineer picks `text` from the list.
inline void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

class ConnectedMeter : public ::testing::Test {
  protected:
    ConnectedMeter() = default;
    explicit ConnectedMeter(gelt::sim::Options options) : meter(std::move(options)) {}

    void SetUp() override {
        meter.freeze(true);
        config::number_of_retries = 1;
        main_state::return_code = config::c_program.load()->build_server(
            1, meter.port().c_str(), 19200, 'N', 0, 300000, 0, 100000);
        ASSERT_EQ(main_state::return_code, 0);
        meter.clear_logs();
    }
    void TearDown() override {
        config::c_program.load()->close_connection();
        main_state::return_code = -1;
    }

    gelt::sim::Meter meter;
};

}  // namespace connected_test
