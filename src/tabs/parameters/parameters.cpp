#include "parameters.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "config.h"
#include "dialogs.h"
#include "form.h"
#include "handler_runner.h"
#include "meter_shape.h"
#include "panels.h"
#include "registers.h"
#include "tab_index.h"
#include "value_binders.h"
#include "write_progress.h"

namespace parameters {

namespace {

constexpr std::chrono::milliseconds clamp_on_diameter_pause{2000};

// Read-all found a sensor type and scheme that have no layout.
class NoLayout : public std::runtime_error {
  public:
    NoLayout() : std::runtime_error("the sensor type and scheme have no layout") {}
};

int ref_of(const Field& f, int tab_id) {
    return f.refs.at(static_cast<std::size_t>(tab_id - 1));
}

// One write of a procedure, converted before anything goes out.
struct Outgoing {
    F id;
    int ref = 0;
    std::int64_t whole = 0;
    float number = 0;
};

void send(const Outgoing& o) {
    if (o.id == F::pause) {
        runner::pause(clamp_on_diameter_pause);
        return;
    }
    switch (field(o.id).write) {
        case Write::discrete:
            registers::write_discrete(o.whole, o.ref);
            return;
        case Write::discrete_16:
            registers::write_discrete_16(o.whole, o.ref);
            return;
        case Write::discrete_32:
            registers::write_discrete_32(o.whole, o.ref);
            return;
        case Write::entry:
            registers::write_entry(static_cast<double>(o.number), o.ref);
            return;
        case Write::none:
            break;
    }
    throw std::logic_error("a display is never written");
}

QString label_of(F id) {
    return QString::fromUtf8(field(id).label);
}

QPushButton* named_button(const char* text, const char* name) {
    QPushButton* b = form::button(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// A label frame in column `column` of the panel's lower row, its buttons beneath it; returns
// the grid its rows go into.
QGridLayout* add_frame(QGridLayout* panel, int column, const char* title,
                       std::initializer_list<QPushButton*> buttons) {
    auto* stack = new QVBoxLayout;
    auto* box = new QGroupBox(QString::fromUtf8(title));
    auto* rows = new QGridLayout(box);
    rows->setAlignment(Qt::AlignTop);
    stack->addWidget(box);
    stack->addLayout(form::button_row(buttons));
    stack->addStretch();
    panel->addLayout(stack, 1, column, Qt::AlignTop);
    return rows;
}

}  // namespace

Tab8::Tab8(QWidget* notebook) : QFrame(notebook) {
    for (std::size_t i = 0; i < field_count; ++i)
        texts_[i] = std::make_unique<text_value::TextValue>(
            QString::fromUtf8(field(static_cast<F>(i)).initial));

    auto* rows = new QVBoxLayout(this);
    notebook_parameters = new QTabWidget(this);
    rows->addWidget(notebook_parameters);
    for (int k = 1; k <= channel_count; ++k) {
        QWidget*& page = frame_channel_param[static_cast<std::size_t>(k - 1)];
        page = new QWidget;
        auto* page_rows = new QVBoxLayout(page);
        page_rows->setContentsMargins(0, 0, 0, 0);
        notebook_parameters->addTab(page, QStringLiteral("Канал %1").arg(k));
    }
    create_channel_param(1, 0);
    connect(notebook_parameters, &QTabWidget::currentChanged, this, [this] { select_tab_param(); });
}

Tab8::~Tab8() {
    // The sub-tabs go with the frame, after the texts: no selection change may reach us then.
    notebook_parameters->disconnect(this);
}

text_value::TextValue& Tab8::textvariable(F id) {
    return *texts_.at(static_cast<std::size_t>(id));
}

int Tab8::selected_channel() const {
    return notebook_parameters->currentIndex() + 1;
}

// ---------------------------------------------------------------------------------------
// Sub-tabs and the panel

void Tab8::change_tab_parameters() {
    panels::show_first(notebook_parameters, shown_channels(meter_shape::current()));
    if (config::tab_num == tab_index::parameters) enter_tab_param();
}

void Tab8::enter_tab_param() {
    dialogs::read_action([this] { enter(); });
}

void Tab8::select_tab_param() {
    dialogs::read_action([this] { enter(); });
}

void Tab8::enter() {
    const int k = selected_channel();
    tab_id_ = k;
    create_channel_param(k, 0);
    read(k, order::probe);
    read_main(k, 0);
    read(k, order::signal_read);
    read(k, order::processing);
}

void Tab8::select_tab_note() {
    tab_id_ = selected_channel();
    create_channel_param(tab_id_, 0);
}

std::optional<int> Tab8::variant_shown() const {
    const auto text = [this](F id) { return texts_[static_cast<std::size_t>(id)]->text(); };
    const auto type = type_sensors_list.code_of(text(F::type_sensors));
    const auto scheme = install_scheme_list.code_of(text(F::install_scheme));
    if (!type || !scheme) return std::nullopt;
    return variant_of({*type, *scheme});
}

void Tab8::correct_pair() {
    auto& type_text = textvariable(F::type_sensors);
    auto& scheme_text = textvariable(F::install_scheme);
    const auto type = type_sensors_list.code_of(type_text.text());
    const auto scheme = install_scheme_list.code_of(scheme_text.text());
    if (!type || !scheme) return;
    const Pair shown{*type, *scheme};
    const Pair fixed = corrected(shown);
    if (fixed.type != shown.type) type_text.set(*type_sensors_list.text_of(fixed.type));
    if (fixed.scheme != shown.scheme) scheme_text.set(*install_scheme_list.text_of(fixed.scheme));
}

void Tab8::create_channel_param(int tab_id, int panel) {
    QWidget* frame = frame_channel_param.at(static_cast<std::size_t>(tab_id - 1));
    if (panel < 0 || panel >= variant_count) throw std::out_of_range("no such layout");
    if (config::flag_cont1 == 1) correct_pair();
    config::flag_cont1 = 1;
    panel_ = variant_shown().value_or(panel);
    panels::replace(cont1, build_panel(panel_), frame->layout());
}

QWidget* Tab8::build_panel(int variant) {
    auto* panel = new QWidget;
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    add_pair_box(grid);
    add_probe_box(grid);
    add_main_frame(grid, variant);
    add_signal_frame(grid);
    add_processing_frame(grid);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(3, 1);
    return panel;
}

QWidget* Tab8::field_widget(F id) {
    const Field& f = field(id);
    QWidget* w = nullptr;
    switch (f.kind) {
        case Kind::entry: {
            auto* edit = new QLineEdit;
            text_value::bind(textvariable(id), edit);
            w = edit;
            break;
        }
        case Kind::choice:
            w = form::choice(f.list->texts(), textvariable(id));
            break;
        case Kind::display:
            w = form::value_label(textvariable(id));
            break;
    }
    w->setObjectName(QString::fromLatin1(f.name));
    return w;
}

QPushButton* Tab8::button(const char* text, const char* name, std::function<void()> handler) {
    QPushButton* b = named_button(text, name);
    connect(b, &QPushButton::clicked, this, std::move(handler));
    return b;
}

// Top left: sensor type and scheme; a choice in either rebuilds the panel.
void Tab8::add_pair_box(QGridLayout* grid) {
    auto* pair_box = new QWidget;
    auto* pair_grid = new QGridLayout(pair_box);
    pair_grid->setContentsMargins(0, 0, 0, 0);
    form::Form pair_rows(pair_grid);
    for (F id : order::pair) {
        auto* list = static_cast<QComboBox*>(pair_rows.add(label_of(id), field_widget(id)));
        connect(list, &QComboBox::activated, this, [this] { select_tab_note(); });
    }
    grid->addWidget(pair_box, 0, 0, Qt::AlignLeft | Qt::AlignTop);
}

// Top right: the probe voltage of all channels.
void Tab8::add_probe_box(QGridLayout* grid) {
    auto* probe_box = new QWidget;
    auto* probe_grid = new QGridLayout(probe_box);
    probe_grid->setContentsMargins(0, 0, 0, 0);
    form::Form probe_row(probe_grid);
    probe_row.add_with_button(label_of(F::probe_voltage), field_widget(F::probe_voltage),
                              button("Записать", "probetwrite", [this] { probetwrite(tab_id_); }));
    QPushButton* probe_read = button("Прочитать", "proberead", [this] { proberead(tab_id_); });
    probe_grid->addWidget(probe_read, 0, 3);
    probe_row.follow(probe_read);
    grid->addWidget(probe_box, 0, 1, 1, 2, Qt::AlignRight | Qt::AlignTop);
}

// Main settings: the rows of the layout variant.
void Tab8::add_main_frame(QGridLayout* grid, int variant) {
    form::Form main_rows(add_frame(
        grid, 0, "Основные параметры",
        {button("Записать", "mainsettingswrite", [this] { mainsettingswrite(tab_id_, panel_); }),
         button("Прочитать", "mainsettingsread", [this] { mainsettingsread(tab_id_, panel_); })}));
    for (F id : variants.at(static_cast<std::size_t>(variant)).layout)
        main_rows.add(label_of(id), field_widget(id));
}

// Signal settings: the two gains and the filter band have a "Ввод" of their own.
void Tab8::add_signal_frame(QGridLayout* grid) {
    form::Form signal_rows(add_frame(grid, 1, "Дополнительные параметры",
                                     {button("Записать", "additionalsettingswrite",
                                             [this] { additionalsettingswrite(tab_id_); }),
                                      button("Прочитать", "additionalsettingsread",
                                             [this] { additionalsettingsread(tab_id_); })}));
    for (F id : order::signal_layout) {
        if (id == F::ku_manual) {
            signal_rows.add_with_button(
                label_of(id), field_widget(id),
                button("Ввод", "ku_manualwrite", [this] { ku_manualwrite(tab_id_); }));
        } else if (id == F::ku_max) {
            signal_rows.add_with_button(
                label_of(id), field_widget(id),
                button("Ввод", "ku_maxwrite", [this] { ku_maxwrite(tab_id_); }));
        } else if (id == F::low_filter) {
            QWidget* low = field_widget(F::low_filter);
            QWidget* top = field_widget(F::top_filter);
            signal_rows.add_pair_with_button(
                {label_of(F::low_filter), low}, {label_of(F::top_filter), top},
                button("Ввод", "filterwrite", [this] { filterwrite(tab_id_); }));
        } else if (id != F::top_filter) {
            signal_rows.add(label_of(id), field_widget(id));
        }
    }
}

// Result processing, and read-all last in its row of buttons.
void Tab8::add_processing_frame(QGridLayout* grid) {
    form::Form processing_rows(
        add_frame(grid, 2, "Обработка результатов",
                  {button("Записать", "procresultwrite", [this] { procresultwrite(tab_id_); }),
                   button("Прочитать", "procresultread", [this] { procresultread(tab_id_); }),
                   button("Прочитать все", "allread", [this] { allread(tab_id_); })}));
    for (F id : order::processing) processing_rows.add(label_of(id), field_widget(id));
}

// ---------------------------------------------------------------------------------------
// Reads and writes

// A value field shows what the read gave, "error" included; a list shows the option of the
// code read and stays as it was for a code beyond it or a failed read.
void Tab8::read(int tab_id, Order order) {
    for (F id : order) {
        const Field& f = field(id);
        const registers::Value v = read_field(id, tab_id);
        if (f.list != nullptr)
            f.list->show(textvariable(id), v);
        else
            textvariable(id).set(QString::fromStdString(v.text()));
    }
}

// Every text is converted before the first write: one that does not convert or fit stops the
// procedure with nothing sent. Then the writes go out in order; one the meter never took ends
// the procedure there.
void Tab8::write(int tab_id, Order order) {
    std::vector<Outgoing> out;
    for (F id : order) {
        if (id == F::pause) {
            out.push_back({F::pause});
            continue;
        }
        const Field& f = field(id);
        Outgoing o{id, ref_of(f, tab_id)};
        const std::string text = textvariable(id).utf8();
        if (f.list != nullptr) {
            const auto code = f.list->code_of(textvariable(id).text());
            if (!code) continue;  // no option shown: nothing to send for it
            o.whole = *code;
        } else {
            switch (f.write) {
                case Write::discrete:
                    o.whole = registers::to_discrete(text);
                    break;
                case Write::discrete_16:
                    o.whole = registers::to_discrete_16(text);
                    break;
                case Write::discrete_32:
                    o.whole = registers::to_discrete_32(text);
                    break;
                case Write::entry:
                    o.number = registers::to_entry(text);
                    break;
                case Write::none:
                    throw std::logic_error("a display is never written");
            }
        }
        out.push_back(o);
    }
    QStringList fields;
    for (const Outgoing& o : out)
        if (o.id != F::pause) fields.push_back(label_of(o.id));
    const write_progress::Sequence sequence(fields);
    for (const Outgoing& o : out) send(o);
}

void Tab8::read_main(int tab_id, int panel) {
    read(tab_id, order::pair);
    const int variant = variant_shown().value_or(panel);
    read(tab_id, variants.at(static_cast<std::size_t>(variant)).read);
    create_channel_param(tab_id, variant);
}

void Tab8::read_all(int tab_id) {
    read(tab_id, order::probe);
    read(tab_id, order::pair);
    const std::optional<int> variant = variant_shown();
    if (!variant) throw NoLayout();
    read(tab_id, variants.at(static_cast<std::size_t>(*variant)).read);
    read(tab_id, order::signal_read);
    read(tab_id, order::processing);
    create_channel_param(tab_id, *variant);
}

void Tab8::mainsettingsread(int tab_id, int panel) {
    dialogs::read_action([&] { read_main(tab_id, panel); });
}

void Tab8::mainsettingswrite(int tab_id, int panel) {
    dialogs::write_action([&] {
        const Order layout_write = variants.at(static_cast<std::size_t>(panel)).write;
        std::vector<F> all(std::begin(order::pair), std::end(order::pair));
        all.insert(all.end(), layout_write.begin(), layout_write.end());
        write(tab_id, all);
    });
}

void Tab8::proberead(int tab_id) {
    dialogs::read_action([&] { read(tab_id, order::probe); });
}

void Tab8::probetwrite(int tab_id) {
    dialogs::write_action([&] { write(tab_id, order::probe); });
}

void Tab8::additionalsettingsread(int tab_id) {
    dialogs::read_action([&] { read(tab_id, order::signal_read); });
}

void Tab8::additionalsettingswrite(int tab_id) {
    dialogs::write_action([&] { write(tab_id, order::signal_write); });
}

void Tab8::ku_manualwrite(int tab_id) {
    dialogs::write_action([&] { write(tab_id, order::ku_manual_write); });
}

void Tab8::ku_maxwrite(int tab_id) {
    dialogs::write_action([&] { write(tab_id, order::ku_max_write); });
}

void Tab8::filterwrite(int tab_id) {
    dialogs::write_action([&] { write(tab_id, order::filter_write); });
}

void Tab8::procresultread(int tab_id) {
    dialogs::read_action([&] { read(tab_id, order::processing); });
}

void Tab8::procresultwrite(int tab_id) {
    dialogs::write_action([&] { write(tab_id, order::processing_write); });
}

void Tab8::allread(int tab_id) {
    dialogs::read_action([&] { read_all(tab_id); });
}

}  // namespace parameters
