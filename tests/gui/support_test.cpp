// The widgets every tab builds on: text values' binders, the dialogs recorder and the failure
// reports, label-and-field forms, rebuilt panels and sub-tabs.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dialogs.h"
#include "form.h"
#include "panels.h"
#include "qt_print.h"
#include "registers.h"
#include "text_value.h"
#include "value_binders.h"

using text_value::TextValue;

namespace {

// The widget that Tab moves to from `w`.
QWidget* next_tab_stop(QWidget* w) {
    for (QWidget* n = w->nextInFocusChain(); n != w; n = n->nextInFocusChain()) {
        if ((n->focusPolicy() & Qt::TabFocus) != 0) return n;
    }
    return nullptr;
}

TEST(Binders, LineEditAndValueFollowEachOtherAndTypingRunsTheReactions) {
    TextValue v(QStringLiteral("0.02"));
    QLineEdit edit;
    text_value::bind(v, &edit);
    EXPECT_EQ(edit.text(), "0.02");
    int runs = 0;
    v.react([&] { ++runs; });

    edit.clear();
    QTest::keyClicks(&edit, "1.5");
    EXPECT_EQ(v.text(), "1.5");
    EXPECT_EQ(runs, 4);  // the clear and each key write the value

    v.set(QStringLiteral("7"));
    EXPECT_EQ(edit.text(), "7");
    EXPECT_EQ(runs, 5);  // showing the write did not write it back
}

TEST(Binders, LabelsAndButtonsShowPlainText) {
    TextValue v(QStringLiteral("<b>ГЕЛТ</b> & <i>x</i>"));
    QLabel label;
    QPushButton button;
    text_value::bind(v, &label);
    text_value::bind(v, &button);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), "<b>ГЕЛТ</b> & <i>x</i>");
    v.set(QStringLiteral("Разорвать"));
    EXPECT_EQ(label.text(), "Разорвать");
    EXPECT_EQ(button.text(), "Разорвать");
}

TEST(Binders, ChoiceOnlyComboboxShowsTheValueAndEveryChoiceWritesIt) {
    QComboBox combo;
    combo.addItems({"Многоканальный", "Многолучевой"});
    TextValue v(QStringLiteral("Многолучевой"));
    text_value::bind(v, &combo);
    EXPECT_EQ(combo.currentIndex(), 1);
    std::vector<QString> writes;
    v.react([&] { writes.push_back(v.text()); });

    // A text that names no item shows no choice and stays the value.
    v.set(QStringLiteral("error"));
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(v.text(), "error");

    // The engineer's choices, the same item twice included, each write once.
    QTest::keyClick(&combo, Qt::Key_Down);
    EXPECT_EQ(combo.currentIndex(), 0);
    emit combo.activated(0);  // the list opened and the shown item chosen again
    EXPECT_EQ(writes, (std::vector<QString>{"error", "Многоканальный", "Многоканальный"}));
}

TEST(Binders, EditableComboboxKeepsItsTextWhenItsItemsAreReplaced) {
    QComboBox combo;
    combo.setEditable(true);
    combo.addItems({"/dev/ttyUSB0"});
    TextValue v(QStringLiteral("/dev/ttyUSB0"));
    text_value::bind(v, &combo);
    int runs = 0;
    v.react([&] { ++runs; });

    combo.lineEdit()->clear();
    QTest::keyClicks(combo.lineEdit(), "/tmp/p");
    EXPECT_EQ(v.text(), "/tmp/p");
    const int typed = runs;

    text_value::set_items(&combo, {"/dev/ttyUSB1", "/dev/ttyUSB2"});
    EXPECT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.currentText(), "/tmp/p");
    EXPECT_EQ(v.text(), "/tmp/p");
    EXPECT_EQ(runs, typed);  // replacing the list wrote nothing

    combo.setCurrentIndex(1);  // choosing from the list
    EXPECT_EQ(v.text(), "/dev/ttyUSB2");
}

TEST(Dialogs, RecorderAnswersFromItsScriptLogsEveryCallAndRestoresWhatWasBefore) {
    dialogs::Dialogs* before = dialogs::install(nullptr);
    dialogs::install(before);
    {
        dialogs::Recorder outer;
        {
            dialogs::Recorder rec;
            rec.answer({false, true});
            rec.default_answer = false;
            rec.choose_files({"/tmp/a.csv", "/tmp/b.json"});
            EXPECT_FALSE(dialogs::ask_yes_no("Внимание", "Инициализировать?"));
            EXPECT_TRUE(dialogs::ask_yes_no("Внимание", "Обнулить?"));
            EXPECT_FALSE(dialogs::ask_yes_no("Внимание", "Ещё?"));
            EXPECT_EQ(dialogs::save_file("Сохранить", "archive.csv", "CSV (*.csv)"), "/tmp/a.csv");
            EXPECT_EQ(dialogs::open_file("Открыть", "JSON (*.json)"), "/tmp/b.json");
            EXPECT_EQ(dialogs::save_file("Сохранить", "archive.csv", "CSV (*.csv)"), "");
            dialogs::info("Инфо", "Готово");
            dialogs::warning("Внимание", "Нет соединения");
            using K = dialogs::Recorder::Kind;
            EXPECT_EQ(rec.calls(), (std::vector<dialogs::Recorder::Call>{
                                       {K::question, "Внимание", "Инициализировать?"},
                                       {K::question, "Внимание", "Обнулить?"},
                                       {K::question, "Внимание", "Ещё?"},
                                       {K::save_file, "Сохранить", "archive.csv"},
                                       {K::open_file, "Открыть", ""},
                                       {K::save_file, "Сохранить", "archive.csv"},
                                       {K::info, "Инфо", "Готово"},
                                       {K::warning, "Внимание", "Нет соединения"},
                                   }));
        }
        dialogs::error("Ошибка", "x");
        EXPECT_EQ(outer.calls().size(), 1u);  // the inner recorder put the outer one back
    }
    EXPECT_EQ(dialogs::install(before), before);
}

TEST(Dialogs, HandlerFailuresGiveTheHouseBoxAndLine) {
    dialogs::Recorder rec;
    using K = dialogs::Recorder::Kind;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dialogs::read_action([] {}));
    EXPECT_FALSE(dialogs::read_action([] { throw std::runtime_error("read"); }));
    EXPECT_FALSE(dialogs::write_action([] { throw registers::ConversionError("1.5"); }));
    EXPECT_FALSE(dialogs::write_action([] { throw 42; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ошибка чтения\nОшибка записи\nОшибка записи\n");
    EXPECT_EQ(rec.calls(), (std::vector<dialogs::Recorder::Call>{
                               {K::error, "Ошибка", "Ошибка чтения данных"},
                               {K::error, "Ошибка", "Ошибка записи данных"},
                               {K::error, "Ошибка", "Ошибка записи данных"},
                           }));
}

TEST(Form, LabelsNameTheirFieldsAndTabFollowsTheRows) {
    QWidget page;
    auto* grid = new QGridLayout(&page);
    // On the page before the others, placed after them: the rows decide the order.
    auto* early = new QComboBox(&page);
    form::Form f(grid);
    auto* first = f.add("Адрес прибора", new QLineEdit);
    auto* note = f.add_wide(new QLabel("—"));  // takes no focus, so not in the chain
    auto* button = f.add_wide(new QPushButton("Записать"));
    auto* second = f.add("Скорость обмена, бит/с", early);
    f.add({{"Ожидание ответа, с", new QLineEdit}, {"Количество повторов", new QLineEdit}});
    auto* last = static_cast<QLineEdit*>(grid->itemAtPosition(f.next_row() - 1, 1)->widget());
    EXPECT_EQ(f.next_row(), 6);
    EXPECT_EQ(f.last_label()->text(), "Количество повторов");

    struct Row {
        int row;
        const char* label;
        QWidget* field;
    };
    for (const Row& r : {Row{0, "Адрес прибора", first}, Row{3, "Скорость обмена, бит/с", second},
                         Row{5, "Количество повторов", last}}) {
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(r.row, 0)->widget());
        ASSERT_NE(label, nullptr) << r.label;
        EXPECT_EQ(label->text(), r.label);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->buddy(), r.field);
        EXPECT_EQ(r.field->accessibleName(), r.label);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(r.field);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), r.label);
    }
    EXPECT_EQ(next_tab_stop(first), button);
    EXPECT_EQ(next_tab_stop(button), second);
    EXPECT_EQ(next_tab_stop(second), grid->itemAtPosition(4, 1)->widget());
    (void)note;
}

TEST(Panels, HidingSubTabsChangesTheSelectionOnceAndShowingBringsThemBack) {
    QTabWidget notebook;
    for (int i = 0; i < 4; ++i) notebook.addTab(new QWidget, QStringLiteral("Канал %1").arg(i + 1));
    notebook.setCurrentIndex(3);
    QSignalSpy changes(&notebook, &QTabWidget::currentChanged);
    panels::show_first(&notebook, 1);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(notebook.currentIndex(), 0);
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(notebook.isTabVisible(i)) << i;

    changes.clear();
    panels::show_first(&notebook, 3);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(notebook.isTabVisible(2));
    EXPECT_FALSE(notebook.isTabVisible(3));
    panels::show_first(&notebook, 9);  // beyond the sub-tabs there are: all of them
    EXPECT_TRUE(notebook.isTabVisible(3));
}

TEST(Panels, APanelReplacedFromItsOwnButtonGoesOnlyAfterTheSignal) {
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    QWidget* current = nullptr;
    int rebuilds = 0;
    std::function<void()> build = [&] {
        auto* panel = new QWidget;
        auto* again = new QPushButton(QStringLiteral("Прочитать"), panel);
        QObject::connect(again, &QPushButton::clicked, [&] {
            ++rebuilds;
            build();  // deletes nothing that is still on the stack
        });
        panels::replace(current, panel, layout);
    };
    build();
    QPointer<QWidget> first = current;
    QTest::mouseClick(first->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_NE(current, first.data());
    EXPECT_TRUE(first.isNull() || first->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(layout->count(), 1);
}

}  // namespace
