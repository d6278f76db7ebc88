#include "config_window.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_table.h"
#include "compare_table.h"
#include "config_file.h"
#include "config_write.h"
#include "dialogs.h"
#include "form.h"
#include "handler_runner.h"
#include "journal_listener.h"
#include "main_state.h"
#include "plural.h"
#include "report.h"
#include "text_columns.h"

namespace config_window {

namespace {

const QString file_filter = QStringLiteral("Configuration Files (*.json);;All Files (*.*)");
const QString meter_title = QStringLiteral("Прибор");
const QString file_title = QStringLiteral("Файл");

QString text_of(const std::string& s) {
    return QString::fromStdString(s);
}

std::string path_of(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A field as the engineer finds it: its section and its label on one line.
QString field_name(const meter_config::Field& field) {
    QString label = text_of(field.label);
    label.replace(u'\n', u' ');
    return text_of(field.section) + QStringLiteral(", ") + label;
}

// "1 значение", "3 значения", "12 значений".
QString values_count(qsizetype n) {
    return plural::count(n, plural::values);
}

// What a read or a file gave, as gelt-cli says it: "Значений: 236, не прочитано: 0".
QString read_result(const meter_config::Configuration& configuration,
                    const QString& title = QStringLiteral("Значений")) {
    qsizetype failed = 0;
    for (const meter_config::Value& v : configuration.values) failed += v.failed() ? 1 : 0;
    return QStringLiteral("%1: %2, не прочитано: %3")
        .arg(title)
        .arg(static_cast<qsizetype>(configuration.values.size()))
        .arg(failed);
}

// Whether the two are known to be two meters (rather than not known to be one).
bool other_meter(const meter_config::Identity& a, const meter_config::Identity& b) {
    if (a.second_computer && b.second_computer && *a.second_computer != *b.second_computer)
        return true;
    if (a.primary_computer && b.primary_computer && *a.primary_computer != *b.primary_computer)
        return true;
    return !a.device_name.empty() && !b.device_name.empty() && !config_write::same_meter(a, b);
}

// Why rows that differ are not ticked, in one line: the address and speed are never ticked
// unasked, calibration values only from a file of the same meter. Empty when no such row.
QString unticked_note(const meter_config::Comparison& comparison,
                      const meter_config::Configuration& meter,
                      const meter_config::Configuration& file) {
    const bool same = config_write::same_meter(meter.identity, file.identity);
    qsizetype communication = 0;
    qsizetype calibration = 0;
    for (const meter_config::Row& row : comparison.rows) {
        if (config_write::takes(row, same)) continue;
        if (config_write::takes(row, same, {.communication = true}))
            ++communication;
        else if (config_write::takes(row, same, {.calibration = true}))
            ++calibration;
    }
    QStringList parts;
    if (communication > 0) {
        const QString why =
            QStringLiteral("после записи прибор отвечает по новым адресу и скорости");
        parts << QStringLiteral("связь — %1 (%2)").arg(values_count(communication), why);
    }
    if (calibration > 0)
        parts << QStringLiteral("калибровка — %1 (%2)")
                     .arg(values_count(calibration),
                          other_meter(meter.identity, file.identity)
                              ? QStringLiteral("файл другого прибора")
                              : QStringLiteral("не известно, тот ли это прибор"));
    if (parts.isEmpty()) return {};
    return QStringLiteral("Не отмечено: ") + parts.join(QStringLiteral("; "));
}

// "Прибор: ГЕЛТ-4, адрес 1".
QString meter_source(const meter_config::Configuration& meter) {
    const std::string& name = meter.identity.device_name;
    return meter_title + QStringLiteral(": ") +
           (name.empty() ? QStringLiteral("имя не получено") : text_of(name)) +
           QStringLiteral(", адрес %1").arg(meter.identity.address);
}

// The fields of a list, one a line.
QString field_lines(const std::vector<meter_config::Field>& fields) {
    QStringList lines;
    for (const meter_config::Field& f : fields) lines << field_name(f);
    return lines.join(u'\n');
}

bool same_meter(const meter_config::Configuration& a, const meter_config::Configuration& b) {
    return config_write::same_meter(a.identity, b.identity);
}

// What the write left undone, for the box after it: the writes the meter never took and the
// values left out because the meter's value was not read first. Empty when there is neither.
QString unsettled_text(const config_write::Outcome& outcome, qsizetype planned) {
    QStringList parts;
    const auto& not_taken = outcome.report.not_taken;
    if (!not_taken.empty())
        parts << QStringLiteral("Прибор не принял %1 из %2:\n")
                         .arg(values_count(static_cast<qsizetype>(not_taken.size())))
                         .arg(planned) +
                     field_lines(not_taken);
    if (!outcome.not_read.empty())
        parts << QStringLiteral("Не прочитано перед записью, не записано: %1:\n")
                         .arg(values_count(static_cast<qsizetype>(outcome.not_read.size()))) +
                     field_lines(outcome.not_read);
    return parts.join(QStringLiteral("\n\n"));
}

}  // namespace

Window::Window(QWidget* parent, Sources sources)
    : QWidget(parent, Qt::Window), sources_(std::move(sources)) {
    setWindowTitle(QStringLiteral("Конфигурация прибора"));
    resize(1100, 700);

    read_button = new QPushButton(QStringLiteral("Прочитать из прибора"), this);
    save_button = new QPushButton(QStringLiteral("Сохранить в файл"), this);
    open_button = new QPushButton(QStringLiteral("Открыть файл"), this);
    compare_button = new QPushButton(QStringLiteral("Сравнить с прибором"), this);
    compare_files_button = new QPushButton(QStringLiteral("Сравнить два файла"), this);
    write_button = new QPushButton(QStringLiteral("Записать в прибор"), this);
    write_button->setToolTip(QStringLiteral(
        "Записывает отмеченные значения файла; доступно после сравнения с прибором"));
    report_button = new QPushButton(QStringLiteral("Отчёт"), this);
    report_button->setToolTip(QStringLiteral(
        "Сервисный отчёт в PDF: прибор, соединение, обмен, текущие значения, изменения и "
        "конфигурация; с открытым файлом — и отличия от него"));

    source_label = new QLabel(this);
    source_label->setTextFormat(Qt::PlainText);
    progress = new QProgressBar(this);
    progress->setAccessibleName(QStringLiteral("Ход обмена"));
    progress_label = new QLabel(this);
    progress_label->setTextFormat(Qt::PlainText);
    differences_label = new QLabel(this);
    differences_label->setTextFormat(Qt::PlainText);
    only_differences = new QCheckBox(QStringLiteral("Только различия"), this);
    compare_note = new QLabel(this);
    compare_note->setTextFormat(Qt::PlainText);
    compare_note->setToolTip(
        QStringLiteral("Эти строки различаются, но не отмечены для записи: отметьте их сами, "
                       "если их нужно записать"));

    values = new archive_table::RowModel(
        {QStringLiteral("Раздел"), QStringLiteral("Поле"), QStringLiteral("Значение")}, this);
    comparison = new compare_table::Model(this);
    table = form::row_table(QStringLiteral("Конфигурация"), this);
    table->setModel(values);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {read_button, save_button, open_button, compare_button,
                           compare_files_button, write_button, report_button})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* progress_row = new QHBoxLayout;
    progress_row->addWidget(progress);
    progress_row->addWidget(progress_label, 1);
    auto* compare_row = new QHBoxLayout;
    compare_row->addWidget(differences_label);
    compare_row->addWidget(only_differences);
    compare_row->addWidget(compare_note, 1);
    compare_row->addStretch();
    auto* rows = new QVBoxLayout(this);
    rows->addLayout(buttons);
    rows->addWidget(source_label);
    rows->addLayout(progress_row);
    rows->addLayout(compare_row);
    rows->addWidget(table);

    connect(read_button, &QPushButton::clicked, this, [this] { read_meter(); });
    connect(save_button, &QPushButton::clicked, this, [this] { save_file(); });
    connect(open_button, &QPushButton::clicked, this, [this] { open_file(); });
    connect(compare_button, &QPushButton::clicked, this, [this] { compare_with_meter(); });
    connect(compare_files_button, &QPushButton::clicked, this, [this] { compare_files(); });
    connect(write_button, &QPushButton::clicked, this, [this] { write_meter(); });
    connect(report_button, &QPushButton::clicked, this, [this] { make_report(); });
    connect(only_differences, &QCheckBox::toggled, this, [this](bool only) {
        comparison->set_only_differences(only);
        text_columns::fit(table);
    });

    idle_progress();
    show_comparison_counts();
    show_buttons();
}

void Window::open() {
    show();
    raise();
    activateWindow();
}

bool Window::connected() const {
    return main_state::return_code == 0;
}

meter_config::Progress Window::progress_of(const QString& doing) {
    return [this, doing](int done, int total, const std::string& label) {
        QString field = text_of(label);
        field.replace(u'\n', u' ');
        progress_label->setText(doing + QStringLiteral(": ") + field);
        // Before the shape is read the total is unknown: the bar only shows that work goes on.
        progress->setRange(0, total);
        progress->setValue(total > 0 ? done : 0);
    };
}

void Window::idle_progress() {
    progress->setRange(0, 1);
    progress->setValue(0);
    progress_label->clear();
}

void Window::busy_progress() {
    // Until the first step is told the bar only shows that work goes on.
    progress->setRange(0, 0);
    progress_label->clear();
}

void Window::finished(const QString& result) {
    progress->setRange(0, 1);
    progress->setValue(1);
    progress_label->setText(result);
}

std::optional<meter_config::Configuration> Window::read_configuration() {
    if (!connected()) {
        dialogs::warning(QStringLiteral("Предупреждение"), QStringLiteral("Нет соединения"));
        return std::nullopt;
    }
    std::optional<meter_config::Configuration> read;
    const std::string name = sources_.device_name().toStdString();
    busy_progress();
    dialogs::read_action(
        [&] { read = meter_config::read(name, progress_of(QStringLiteral("Чтение"))); });
    if (read)
        finished(read_result(*read));
    else
        idle_progress();
    return read;
}

std::optional<meter_config::Configuration> Window::load(const QString& title, QString& path) {
    const QString chosen = dialogs::open_file(title, file_filter);
    if (chosen.isEmpty()) return std::nullopt;
    try {
        meter_config::Configuration configuration = config_file::load(path_of(chosen));
        path = chosen;
        return configuration;
    } catch (const std::exception& e) {
        dialogs::error(QStringLiteral("Ошибка"), QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

void Window::read_meter() {
    std::optional<meter_config::Configuration> read = read_configuration();
    if (!read) return;
    meter_ = std::move(read);
    compared_with_meter_ = false;
    show_values(*meter_, meter_source(*meter_));
}

void Window::save_file() {
    if (!meter_) return;
    const QString path = dialogs::save_path(QStringLiteral("Сохранить конфигурацию прибора"),
                                            QStringLiteral("configuration.json"), file_filter,
                                            QStringLiteral("json"));
    if (path.isEmpty()) return;
    try {
        config_file::save(path_of(path), *meter_);
    } catch (const std::exception& e) {
        dialogs::error(QStringLiteral("Ошибка"),
                       QStringLiteral("Ошибка сохранения файла\n") + QString::fromUtf8(e.what()));
        return;
    }
    dialogs::info(QStringLiteral("Информация"), QStringLiteral("Конфигурация сохранена"));
}

void Window::open_file() {
    QString path;
    std::optional<meter_config::Configuration> loaded =
        load(QStringLiteral("Открыть файл конфигурации"), path);
    if (!loaded) return;
    file_ = std::move(loaded);
    file_path_ = path;
    compared_with_meter_ = false;
    show_values(*file_, file_title + QStringLiteral(": ") + file_path_);
    finished(read_result(*file_));
}

void Window::compare_with_meter() {
    if (!connected()) {
        dialogs::warning(QStringLiteral("Предупреждение"), QStringLiteral("Нет соединения"));
        return;
    }
    if (!file_) {
        open_file();
        if (!file_) return;
    }
    std::optional<meter_config::Configuration> read = read_configuration();
    if (!read) return;
    meter_ = std::move(read);
    show_meter_comparison();
}

void Window::compare_files() {
    QString first_path;
    QString second_path;
    const auto first = load(QStringLiteral("Файл 1"), first_path);
    if (!first) return;
    const auto second = load(QStringLiteral("Файл 2"), second_path);
    if (!second) return;
    comparison->show(meter_config::compare(*first, *second), QStringLiteral("Файл 1"),
                     QStringLiteral("Файл 2"), false, same_meter(*first, *second));
    compared_with_meter_ = false;
    source_label->setText(QStringLiteral("Файл 1: %1\nФайл 2: %2").arg(first_path, second_path));
    table->setModel(comparison);
    table->setColumnHidden(compare_table::Model::write, true);
    text_columns::fit(table);
    show_comparison_counts();
    show_buttons();
    finished(QStringLiteral("Файл 1: %1, файл 2: %2")
                 .arg(values_count(static_cast<qsizetype>(first->values.size())),
                      values_count(static_cast<qsizetype>(second->values.size()))));
}

void Window::show_values(const meter_config::Configuration& configuration, const QString& source) {
    std::vector<QString> cells;
    cells.reserve(configuration.values.size() * 3);
    for (const meter_config::Value& v : configuration.values) {
        QString label = text_of(v.field.label);
        label.replace(u'\n', u' ');
        cells.push_back(text_of(v.field.section));
        cells.push_back(label);
        cells.push_back(text_of(v.text()));
    }
    values->clear();
    values->append(std::move(cells));
    source_label->setText(source);
    table->setModel(values);
    table->setColumnHidden(compare_table::Model::write, false);
    text_columns::fit(table);
    show_comparison_counts();
    show_buttons();
}

void Window::show_meter_comparison() {
    comparison->show(meter_config::compare(*meter_, *file_), meter_title, file_title, true,
                     same_meter(*meter_, *file_));
    compared_with_meter_ = true;
    source_label->setText(meter_source(*meter_) + QStringLiteral("\n") + file_title +
                          QStringLiteral(": ") + file_path_);
    table->setModel(comparison);
    table->setColumnHidden(compare_table::Model::write, false);
    text_columns::fit(table);
    show_comparison_counts();
    show_buttons();
}

void Window::show_comparison_counts() {
    const bool comparing = table->model() == comparison;
    differences_label->setVisible(comparing);
    only_differences->setVisible(comparing);
    differences_label->setText(QStringLiteral("Различий: %1").arg(comparison->differences()));
    const QString note = comparing && compared_with_meter_ && meter_ && file_
                             ? unticked_note(comparison->comparison(), *meter_, *file_)
                             : QString();
    compare_note->setText(note);
    compare_note->setVisible(!note.isEmpty());
}

void Window::show_buttons() {
    save_button->setEnabled(meter_.has_value());
    write_button->setEnabled(compared_with_meter_);
}

void Window::connection_changed() {
    if (!compared_with_meter_) return;
    compared_with_meter_ = false;
    source_label->setText(source_label->text() +
                          QStringLiteral("\nСоединение установлено заново: сравните с прибором "
                                         "ещё раз, чтобы записать"));
    show_buttons();
}

void Window::write_meter() {
    if (!compared_with_meter_ || !meter_ || !file_) return;
    if (!connected()) {
        dialogs::warning(QStringLiteral("Предупреждение"), QStringLiteral("Нет соединения"));
        return;
    }
    const QString running = sources_.running_work();
    if (!running.isEmpty()) {
        dialogs::warning(QStringLiteral("Предупреждение"),
                         QStringLiteral("Остановите %1 перед записью в прибор").arg(running));
        return;
    }
    const config_write::Selection selection = config_write::select(
        meter_config::compare(*meter_, *file_), same_meter(*meter_, *file_), comparison->chosen());
    if (selection.chosen.empty()) {
        QString text = QStringLiteral("Не отмечено ни одного значения для записи");
        if (!selection.not_read.empty())
            text +=
                QStringLiteral("\nНе прочитаны перед записью:\n") + field_lines(selection.not_read);
        dialogs::info(QStringLiteral("Информация"), text);
        return;
    }
    // Every value is checked before anything goes out.
    config_write::Plan plan;
    try {
        plan = config_write::plan(selection, *meter_, *file_);
    } catch (const config_write::PlanError& e) {
        config_write::log_refusal(e);
        dialogs::error(QStringLiteral("Ошибка"),
                       QString::fromUtf8(e.what()) + QStringLiteral("\nНичего не записано"));
        return;
    }
    QString question = QStringLiteral("Записать в прибор %1?")
                           .arg(values_count(static_cast<qsizetype>(plan.steps.size())));
    if (!plan.not_read.empty())
        question += QStringLiteral("\nНе прочитаны перед записью и не будут записаны:\n") +
                    field_lines(plan.not_read);
    if (!dialogs::ask_yes_no(QStringLiteral("Запись в прибор"), question)) return;
    write_plan(plan);
}

void Window::write_plan(const config_write::Plan& plan) {
    std::optional<config_write::Outcome> outcome;
    const config_write::Hooks hooks{runner::pause, progress_of(QStringLiteral("Запись")),
                                    [this] { return read_configuration(); }};
    busy_progress();
    const bool done =
        dialogs::write_action([&] { outcome = config_write::write(plan, *file_, hooks); });
    if (!done) {
        idle_progress();
        // Cut short or failed: what the meter holds now is no longer what the table shows.
        compared_with_meter_ = false;
        source_label->setText(source_label->text() +
                              QStringLiteral("\nЗапись не завершена: сравните с прибором ещё раз"));
        show_buttons();
        return;
    }
    // How many of the planned writes the meter took, then what the read after them gave.
    QString result = QStringLiteral("Записано %1 из %2")
                         .arg(values_count(outcome->report.written))
                         .arg(static_cast<qsizetype>(plan.steps.size()));
    if (outcome->after)
        result += QStringLiteral(". Прочитано снова — ") +
                  read_result(*outcome->after, QStringLiteral("значений"));
    finished(result);
    const QString unsettled = unsettled_text(*outcome, static_cast<qsizetype>(plan.steps.size()));
    if (!unsettled.isEmpty()) dialogs::warning(QStringLiteral("Запись в прибор"), unsettled);
    if (outcome->report.communication_written) {
        // The link still speaks the old address and speed: the meter was not read again.
        QStringList settings;
        for (const config_write::Step& s : plan.steps) {
            if (!s.field.has(meter_config::communication)) continue;
            bool taken = true;
            for (const meter_config::Field& f : outcome->report.not_taken)
                taken = taken && f.key() != s.field.key();
            if (!taken) continue;
            QString label = text_of(s.field.label);
            label.replace(u'\n', u' ');
            settings << label + QStringLiteral(": ") +
                            text_of(meter_config::text_of(s.field, s.words));
        }
        dialogs::info(QStringLiteral("Запись в прибор"),
                      QStringLiteral("Записаны настройки связи (%1). Прибор теперь отвечает "
                                     "по новому адресу и скорости: соединитесь с ним заново "
                                     "с этими настройками и сравните с файлом ещё раз.")
                          .arg(settings.join(QStringLiteral("; "))));
        compared_with_meter_ = false;
        show_buttons();
        return;
    }
    // What took and what did not: the meter read again against the same file.
    if (!outcome->after) {
        compared_with_meter_ = false;
        show_buttons();
        return;
    }
    meter_ = std::move(outcome->after);
    show_meter_comparison();
}

void Window::make_report() {
    if (!connected()) {
        dialogs::warning(QStringLiteral("Предупреждение"), QStringLiteral("Нет соединения"));
        return;
    }
    const QString path = dialogs::save_path(
        QStringLiteral("Сохранить отчёт"), QStringLiteral("report.pdf"),
        QStringLiteral("PDF Files (*.pdf);;All Files (*.*)"), QStringLiteral("pdf"));
    if (path.isEmpty()) return;
    // The file is made first: a place that cannot be written is told before the meter is read.
    std::unique_ptr<report::Output> output;
    try {
        output = std::make_unique<report::Output>(path);
    } catch (const report::WriteError& e) {
        dialogs::error(QStringLiteral("Ошибка"),
                       QStringLiteral("Ошибка сохранения файла\n") + QString::fromUtf8(e.what()));
        return;
    }

    report::Input input;
    input.program = QStringLiteral("gelt-monitor");
    input.started = sources_.started;
    input.connection = sources_.connection();
    input.made = QDateTime::currentDateTime();
    std::optional<report::Readings> readings;
    const std::string name = sources_.device_name().toStdString();
    busy_progress();
    dialogs::read_action(
        [&] { readings = report::read(name, progress_of(QStringLiteral("Отчёт"))); });
    if (!readings) {  // failed (reported) or ended by Esc: nothing is written
        idle_progress();
        return;
    }
    input.readings = std::move(*readings);
    input.exchanges = journal::counters_since_start();
    if (file_) {
        input.before = file_;
        input.before_file = file_path_;
    }
    // The visit's changes: since the file open here was read, or else since the start.
    input.changes_from = report::changes_from(std::nullopt, input.before, input.started);
    input.changes = report::changes_since(input.changes_from);
    if (sources_.diagnosis) input.diagnosis = sources_.diagnosis();
    report::Output::Written written;
    try {
        written = output->write(input);
    } catch (const report::WriteError& e) {
        idle_progress();
        dialogs::error(QStringLiteral("Ошибка"),
                       QStringLiteral("Ошибка сохранения файла\n") + QString::fromUtf8(e.what()));
        return;
    }
    finished(QStringLiteral("Отчёт сохранён: %1").arg(path));
    const int failed = input.readings.failed();
    QString text = QStringLiteral("Отчёт сохранён: %1 (страниц: %2)").arg(path).arg(written.pages);
    if (failed > 0) text += QStringLiteral("\nНе прочитано значений: %1").arg(failed);
    dialogs::info(QStringLiteral("Информация"), text);
}

}  // namespace config_window
