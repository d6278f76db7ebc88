#include "archives.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "archive_export.h"
#include "archive_reading.h"
#include "archive_table.h"
#include "config.h"
#include "dialogs.h"
#include "form.h"
#include "registers.h"
#include "tab_index.h"
#include "value_binders.h"
#include "write_progress.h"

namespace archives {

const option_list::OptionList period_archivation{
    "5 сек",  "10 сек", "15 сек", "20 сек",  "30 сек",  "1 мин",    "2 мин",
    "5 мин",  "6 мин",  "10 мин", "15 мин",  "20 мин",  "30 мин",   "1 час",
    "2 часа", "3 часа", "4 часа", "6 часов", "8 часов", "12 часов", "24 часа",
};
const option_list::OptionList dose_channel_list{"№1", "№2", "№3", "№4"};
const option_list::OptionList ns_archive_list{"Канал 1", "Канал 2", "Канал 3", "Канал 4",
                                              "Дискр. выход"};

namespace {

// While a reading runs, the window takes the rows read so far this often. Every batch is one
// insertion and one repaint of the table, and the repaint costs far more than the rows, so
// batches go by time; ten a second keep the table and the progress text moving smoothly. The
// window takes them, not the worker hands them over: a worker waiting for a silent record
// (through all its attempts) would hold back the rows it read just before.
constexpr auto batch_interval = std::chrono::milliseconds(100);
const char* const sub_tab_texts[sub_tab_count] = {
    "Часовой", "Суточный", "Месячный",    "Произвольный",    "Дозатор",
    "НС",      "Отказов",  "Смен режима", "Очистка архивов",
};

const QString error_title = QStringLiteral("Ошибка");

// The export list of sub-tab k: the three interval sub-tabs share one.
std::size_t group_of(int k) {
    if (k < hourly || k > mode_changes) throw std::out_of_range("no archive on this sub-tab");
    return k <= monthly ? 0 : static_cast<std::size_t>(k - free_interval + 1);
}

bool has_date_form(int k) {
    return k >= hourly && k <= free_interval;
}

}  // namespace

QString progress_text(std::int64_t index, std::int64_t count) {
    return QStringLiteral("Чтение %1 %").arg(count > 0 ? 100 * index / count : 0);
}

// What the GUI thread takes from a reading at a time.
struct Tab4::Batch {
    std::vector<QString> cells;  // the table rows, one after the other
    std::vector<ExportRow> exports;
    std::int64_t progress = -1;  // the index whose progress text to show; -1: no new text
};

// One reading: fixed when it starts (GUI thread), then advanced by the worker alone.
struct Tab4::Reading {
    std::uint64_t id = 0;
    std::size_t group = 0;
    int archive = 0;
    bool by_date = false;
    std::int64_t count = 0;
    // Worker thread from here on.
    std::optional<RecordReading> records;
    // Rows read and not yet taken by the GUI thread, and the progress of the record in
    // progress: written by the worker, taken by the GUI thread (take_rows).
    std::mutex pending_mutex;
    Batch pending;
};

Tab4::Tab4(QWidget* notebook) : QFrame(notebook) {
    auto* rows = new QVBoxLayout(this);
    archive_notebook = new QTabWidget(this);
    rows->addWidget(archive_notebook);
    for (const char* text : sub_tab_texts) {
        auto* page = new QWidget;
        auto* page_rows = new QVBoxLayout(page);
        page_rows->setContentsMargins(0, 0, 0, 0);
        archive_notebook->addTab(page, QString::fromUtf8(text));
    }
    build_form(hourly);
    batch_timer_ = new QTimer(this);
    batch_timer_->setInterval(batch_interval);
    connect(batch_timer_, &QTimer::timeout, this, [this] { take_rows(); });
    connect(archive_notebook, &QTabWidget::currentChanged, this,
            [this](int index) { select_tab_archive(index + 1); });
}

Tab4::~Tab4() {
    flag_stop_read = 1;
}

void Tab4::change_tab_archives() {
    textvariable_from.set(QString::fromLatin1(config::unix_starting_date));
    textvariable_to.set(QString::fromLatin1(config::unix_starting_date));
}

int Tab4::archive_of(int k) const {
    switch (k) {
        case hourly:
        case daily:
        case monthly:
        case free_interval:
            return k - 1;
        case dose:
            return 4 + dose_channel_list.code_of(textvariable_dose_channel.text()).value_or(0);
        case situations:
            return 8 + ns_archive_list.code_of(textvariable_ns_archive.text()).value_or(0);
        case failures:
            return 13;
        case mode_changes:
            return 14;
        default:
            throw std::out_of_range("no archive on this sub-tab");
    }
}

std::vector<ExportRow>& Tab4::export_list(int k) {
    return list_of_group(group_of(k));
}

std::vector<ExportRow>& Tab4::list_of_group(std::size_t group) {
    const std::array<std::vector<ExportRow>*, 6> lists{&data_archive02, &data_archive3,
                                                       &data_archive47, &data_archive812,
                                                       &data_archive13, &data_archive14};
    return *lists.at(group);
}

text_value::TextValue& Tab4::count_value(int k) {
    switch (k) {
        case dose:
            return textvariable_count_dose;
        case situations:
            return textvariable_count_ns;
        case failures:
            return textvariable_count_reject;
        default:
            return textvariable_count_mode;
    }
}

// ---------------------------------------------------------------------------------------
// Forms

void Tab4::select_tab_archive(int k) {
    tab_archive_ = k;
    // The reading's table goes with the form: the reading ends after its record in progress.
    if (running_) flag_stop_read = 1;
    pending_start_.reset();
    build_form(k);
}

void Tab4::build_form(int k) {
    form_reading_ = 0;
    delete form.frame;
    form = Form{};
    QWidget* page = archive_notebook->widget(k - 1);
    form.frame = new QWidget(page);
    page->layout()->addWidget(form.frame);
    auto* rows = new QVBoxLayout(form.frame);
    if (k == clearing) {
        build_clear_form(rows);
        return;
    }
    auto* controls = new QWidget(form.frame);
    auto* grid = new QGridLayout(controls);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(controls);
    if (has_date_form(k))
        build_date_rows(grid, k);
    else
        build_entry_rows(grid, k);
    build_table(rows, k);
}

void Tab4::build_date_rows(QGridLayout* grid, int k) {
    using text_value::bind;
    form::Form f(grid);
    const int date_width =
        QFontMetrics(font()).horizontalAdvance(QStringLiteral("00/00/00 00:00:00")) + 24;

    form.last_write = f.add(QStringLiteral("Время последней записи"), new QLabel);
    bind(textvariable_last_write, form.last_write);
    form.get_button = new QPushButton(QStringLiteral("Получить"));
    grid->addWidget(form.get_button, 0, 2);
    f.follow(form.get_button);
    connect(form.get_button, &QPushButton::clicked, this, [this, k] {
        if (k == free_interval)
            read_perid_archivation_free();
        else
            read_perid_archivation_nofree();
    });

    form.from = f.add(QStringLiteral("От"), new QLineEdit);
    form.to = f.add(QStringLiteral("До"), new QLineEdit);
    form.from->setMinimumWidth(date_width);
    form.to->setMinimumWidth(date_width);
    bind(textvariable_from, form.from);
    bind(textvariable_to, form.to);
    if (k == free_interval) {
        form.period_archivation = f.add(QStringLiteral("Период архивации"), new QLabel);
        bind(textvariable_period_archivation, form.period_archivation);
        form.period = f.add(QStringLiteral("Период чтения"), new QLineEdit);
        bind(textvariable_period, form.period);
    }
    build_reading_rows(f, grid, k);
}

void Tab4::build_entry_rows(QGridLayout* grid, int k) {
    using text_value::bind;
    form::Form f(grid);
    if (k == dose) {
        form.chooser = f.add(QStringLiteral("Выбор канала"), new QComboBox);
        option_list::fill(dose_channel_list, form.chooser);
        bind(textvariable_dose_channel, form.chooser);
    } else if (k == situations) {
        form.chooser = f.add(QStringLiteral("Выбор архива"), new QComboBox);
        option_list::fill(ns_archive_list, form.chooser);
        bind(textvariable_ns_archive, form.chooser);
    }
    form.first_entry = f.add(QStringLiteral("1-ая запись"), new QLineEdit);
    bind(textvariable_first_entry, form.first_entry);
    form.count = f.add(QStringLiteral("Кол-во"), new QLineEdit);
    bind(count_value(k), form.count);
    build_reading_rows(f, grid, k);
}

void Tab4::build_reading_rows(form::Form& f, QGridLayout* grid, int k) {
    auto* line = new QHBoxLayout;
    form.read_button = new QPushButton(QStringLiteral("Прочитать"));
    form.cancel_button = new QPushButton(QStringLiteral("Отмена"));
    form.cancel_button->setEnabled(false);
    form.progress = new QLabel;
    form.progress->setTextFormat(Qt::PlainText);
    form.progress->setText(no_progress_text);
    // Wide enough for every progress text: the row does not move while the reading counts.
    form.progress->setMinimumWidth(
        QFontMetrics(font()).horizontalAdvance(QStringLiteral("Чтение завершено")) + 24);
    form.save_button = new QPushButton(QStringLiteral("Сохранить архив"));
    line->addWidget(form.read_button);
    line->addWidget(form.cancel_button);
    line->addWidget(form.progress);
    line->addWidget(form.save_button);
    line->addStretch();
    grid->addLayout(line, f.next_row(), 0, 1, 3);
    for (QWidget* button : {form.read_button, form.cancel_button, form.save_button})
        f.follow(button);
    connect(form.read_button, &QPushButton::clicked, this,
            [this, k] { process_archive_settings(k); });
    connect(form.cancel_button, &QPushButton::clicked, this, [this] { cancelarchive(); });
    connect(form.save_button, &QPushButton::clicked, this, [this, k] { write_data_to_file(k); });
}

void Tab4::build_table(QVBoxLayout* rows, int k) {
    QStringList columns;
    for (std::string_view heading : table_columns(archive_of(k)))
        columns << QString::fromUtf8(heading.data(), static_cast<qsizetype>(heading.size()));
    form.table = new QTableView(form.frame);
    form.model = new archive_table::RowModel(columns, form.table);
    form.table->setModel(form.model);
    form.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    form.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    form.table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    form.table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    form.table->setWordWrap(false);
    form.table->setTextElideMode(Qt::ElideNone);
    // The row number is the first column; rows keep one height, so thousands of them cost
    // the header nothing to lay out.
    form.table->verticalHeader()->hide();
    form.table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    const QFontMetrics metrics(font());
    form.table->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    // Fixed widths, not fitted to the contents: fitting would measure every row of a batch.
    const int date_width = metrics.horizontalAdvance(QStringLiteral("00/00/00 00:00:00"));
    QHeaderView* header = form.table->horizontalHeader();
    for (int column = 0; column < columns.size(); ++column) {
        const int heading = metrics.horizontalAdvance(columns.at(column));
        header->resizeSection(column,
                              column == 0 ? heading + 16 : std::max(heading, date_width) + 24);
    }
    rows->addWidget(form.table, 1);
}

void Tab4::build_clear_form(QVBoxLayout* rows) {
    auto* label = new QLabel(QStringLiteral("Выбор параметров очистки:"), form.frame);
    label->setTextFormat(Qt::PlainText);
    form.all_archives = new QCheckBox(QStringLiteral("Все архивы"), form.frame);
    form.all_journals = new QCheckBox(QStringLiteral("Все журналы"), form.frame);
    form.all_archives->setChecked(all_archives);
    form.all_journals->setChecked(all_journals);
    connect(form.all_archives, &QCheckBox::toggled, this, [this](bool on) { all_archives = on; });
    connect(form.all_journals, &QCheckBox::toggled, this, [this](bool on) { all_journals = on; });
    form.clean_button = new QPushButton(QStringLiteral("Очистить"), form.frame);
    connect(form.clean_button, &QPushButton::clicked, this, [this] { cleanarchive(); });
    rows->addWidget(label);
    rows->addWidget(form.all_archives);
    rows->addWidget(form.all_journals);
    rows->addWidget(form.clean_button, 0, Qt::AlignLeft);
    rows->addStretch();
}

void Tab4::show_reading_buttons(bool reading_now) {
    if (form.read_button != nullptr) form.read_button->setEnabled(!reading_now);
    if (form.cancel_button != nullptr) form.cancel_button->setEnabled(reading_now);
}

// ---------------------------------------------------------------------------------------
// Reading

void Tab4::process_archive_settings(int k) {
    if (running_) {
        // The last reading is completing its record in progress: this one follows it.
        pending_start_ = k;
        show_reading_buttons(true);
        return;
    }
    th_read_process_archive_settings(k);
}

void Tab4::cancelarchive() {
    flag_stop_read = 1;
    pending_start_.reset();
    show_reading_buttons(false);
}

void Tab4::th_read_process_archive_settings(int k) {
    flag_stop_read = 0;
    show_reading_buttons(true);
    if (config::tab_num != tab_index::archives) {
        cancelarchive();
        return;
    }
    std::shared_ptr<Reading> r;
    try {
        r = prepare_reading(k);
    } catch (...) {
        dialogs::error(error_title, QStringLiteral("Ошибка чтения архива"));
    }
    if (!r) {
        show_reading_buttons(false);
        return;
    }

    r->id = ++last_reading_;
    r->group = group_of(k);
    export_list(k).clear();
    list_reading_[r->group] = r->id;
    if (form.model != nullptr) form.model->clear();
    form_reading_ = r->id;
    if (r->count == 0) {
        if (form.progress != nullptr) form.progress->setText(done_text);
        show_reading_buttons(false);
        return;
    }
    // The first record may take all its attempts: the label says at once that reading began.
    if (form.progress != nullptr) form.progress->setText(progress_text(0, r->count));

    running_ = true;
    current_ = r;
    batch_timer_->start();
    reading.start({
        .round = [this, r](worker::Run& run) { return readarchive(run, *r); },
        .on_failure =
            [this, id = r->id, by_date = r->by_date] {
                take_rows();
                finish_reading(id, Ending::failed, by_date,
                               flag_stop_read == 1 || config::tab_num != tab_index::archives);
            },
    });
}

std::shared_ptr<Tab4::Reading> Tab4::prepare_reading(int k) {
    auto r = std::make_shared<Reading>();
    r->archive = archive_of(k);
    r->by_date = by_date(r->archive);
    try {
        r->records =
            r->by_date ? RecordReading::by_date(r->archive, textvariable_from.utf8(),
                                                textvariable_to.utf8(), textvariable_period.utf8())
                       : RecordReading::by_entry(r->archive, textvariable_first_entry.utf8(),
                                                 count_value(k).utf8());
    } catch (const Refused& refused) {
        if (refused.too_long())
            dialogs::info(error_title, QString::fromUtf8(refused.what()));
        else
            dialogs::error(error_title, QString::fromUtf8(refused.what()));
        return nullptr;
    }
    r->count = r->records->count();
    return r;
}

bool Tab4::readarchive(worker::Run& run, Reading& r) {
    if (config::tab_num != tab_index::archives) return end_reading(run, r, Ending::left_tab);
    if (flag_stop_read == 1) return end_reading(run, r, Ending::cancelled);
    std::optional<Ending> ending;
    RecordReading& records = *r.records;
    {
        std::lock_guard lock(r.pending_mutex);
        r.pending.progress = records.index();
    }
    try {
        std::optional<DecodedRecord> record = records.read();
        if (!record) {
            ending = Ending::read_failed;
        } else {
            {
                std::lock_guard lock(r.pending_mutex);
                for (std::string& cell : record->cells)
                    r.pending.cells.push_back(QString::fromStdString(cell));
                if (record->exported) r.pending.exports.push_back(std::move(record->export_row));
            }
            if (records.done()) {
                ending = Ending::complete;
            } else if (r.by_date) {
                // The engineer may change the reading period while the reading runs.
                records.advance(r.archive == free_interval - 1
                                    ? registers::to_int(textvariable_period.utf8())
                                    : 0);
            }
        }
    } catch (...) {
        ending = Ending::failed;
    }
    if (ending) return end_reading(run, r, *ending);
    return true;
}

bool Tab4::end_reading(worker::Run& run, Reading& r, Ending ending) {
    // A reading stopped by the engineer (or by leaving the tab) ends without a word.
    const bool quiet = flag_stop_read == 1 || config::tab_num != tab_index::archives;
    run.post([this, id = r.id, ending, by_date = r.by_date, quiet] {
        take_rows();  // nothing read stays behind
        finish_reading(id, ending, by_date, quiet);
    });
    return false;
}

void Tab4::take_rows() {
    if (!current_) return;
    Batch batch;
    {
        std::lock_guard lock(current_->pending_mutex);
        std::swap(batch, current_->pending);
    }
    if (batch.cells.empty() && batch.exports.empty() && batch.progress < 0) return;
    take_batch(current_->id, current_->group, current_->count, batch);
}

void Tab4::take_batch(std::uint64_t id, std::size_t group, std::int64_t count, Batch& batch) {
    if (list_reading_.at(group) == id) {
        std::vector<ExportRow>& list = list_of_group(group);
        list.insert(list.end(), std::make_move_iterator(batch.exports.begin()),
                    std::make_move_iterator(batch.exports.end()));
    }
    if (form_reading_ != id) return;  // its form was rebuilt: the table is gone
    if (form.model != nullptr && !batch.cells.empty()) form.model->append(std::move(batch.cells));
    if (form.progress != nullptr && batch.progress >= 0)
        form.progress->setText(progress_text(batch.progress, count));
}

void Tab4::finish_reading(std::uint64_t id, Ending ending, bool by_date_reading, bool quiet) {
    running_ = false;
    batch_timer_->stop();
    current_.reset();
    show_reading_buttons(false);
    if (ending == Ending::complete && form_reading_ == id && form.progress != nullptr)
        form.progress->setText(done_text);
    if (!quiet && ending == Ending::read_failed)
        dialogs::error(error_title, by_date_reading ? QStringLiteral("Ошибка чтения")
                                                    : QStringLiteral("Ошибка чтения архива"));
    if (!quiet && ending == Ending::failed)
        dialogs::error(error_title, QStringLiteral("Ошибка чтения архива"));
    if (pending_start_) {
        const int k = *pending_start_;
        pending_start_.reset();
        th_read_process_archive_settings(k);
    }
}

// ---------------------------------------------------------------------------------------
// Last write, clearing, export

void Tab4::read_perid_archivation_nofree() {
    static constexpr int last_write_regs[] = {time_last_write_date_hour_reg,
                                              time_last_write_date_day_reg,
                                              time_last_write_date_month_reg};
    dialogs::read_action([this] {
        const int k = tab_archive_;
        if (k < hourly || k > monthly) return;
        read_last_write(last_write_regs[static_cast<std::size_t>(k - 1)]);
    });
}

bool Tab4::read_last_write(int reg) {
    const registers::Value time = registers::read_discrete32_input(reg);
    if (time.is_error()) return false;
    textvariable_last_write.set(
        QString::fromStdString(time_text(static_cast<std::uint32_t>(time.number()))));
    return true;
}

void Tab4::read_perid_archivation_free() {
    dialogs::read_action([this] {
        if (!read_last_write(time_last_write_date_free_reg)) return;
        period_archivation.show(textvariable_period_archivation,
                                registers::read_16(period_archivation_reg));
    });
}

void Tab4::cleanarchive() {
    dialogs::write_action([this] {
        if (!dialogs::ask_yes_no(QStringLiteral("Подтверждение"),
                                 QStringLiteral("Выполнить очистку ?")))
            return;
        QStringList fields;
        if (all_archives) fields.push_back(form.all_archives->text());
        if (all_journals) fields.push_back(form.all_journals->text());
        const write_progress::Sequence sequence(fields);
        if (all_archives) registers::write_discrete(1, clean_archives_reg);
        if (all_journals) registers::write_discrete(1, clean_journals_reg);
    });
}

void Tab4::write_data_to_file(int k) {
    take_rows();  // every row read so far, also while a reading runs
    const QString path = dialogs::save_path(QStringLiteral("Сохранить архив"), QString(),
                                            QStringLiteral("CSV Files (*.csv);;All Files (*.*)"),
                                            QStringLiteral("csv"));
    if (path.isEmpty()) return;
    try {
        archive_export::write_export(QFile::encodeName(path).toStdString(),
                                     export_header(archive_of(k)), export_list(k));
    } catch (const archive_export::ExportError& e) {
        // The path and the reason in words.
        dialogs::error(error_title,
                       QStringLiteral("Ошибка сохранения файла\n") + QString::fromUtf8(e.what()));
        return;
    } catch (const std::exception&) {
        dialogs::error(error_title, QStringLiteral("Ошибка сохранения файла\n") + path +
                                        QStringLiteral(": ошибка записи"));
        return;
    }
    dialogs::info(QStringLiteral("Информация"), QStringLiteral("Архив сохранен"));
}

}  // namespace archives
