#include "report.h"

#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "change_log_view.h"
#include "gelt_link.h"
#include "input_file.h"
#include "plural.h"
#include "program_params_fields.h"
#include "recording.h"
#include "registers.h"
#include "setting_lists.h"
#include "system_settings_fields.h"

namespace report {

namespace {

// The page: A4 upright, its margins in millimetres, and the writer's resolution (its units
// per inch; the text is drawn as text, so this only sets the units of the layout).
constexpr int resolution = 300;
constexpr double unit = resolution / 72.0;  // units per point
const QMarginsF margins_mm{15, 12, 15, 10};
constexpr double body_points = 9;
constexpr double table_points = 8;
constexpr double footer_points = 7;

const QString not_read = QStringLiteral("не прочитано");

QString text_of(const std::string& s) {
    return QString::fromStdString(s);
}

// A label the tab shows on two lines, on one.
QString one_line(const std::string& s) {
    QString t = text_of(s);
    t.replace(u'\n', u' ');
    return t;
}

// The house's date and time, as the meter's clock reads: "25/03/24 14:05:07".
QString time_text(const QDateTime& t) {
    return t.toString(QStringLiteral("dd/MM/yy HH:mm:ss"));
}

QString meter_name(const meter_config::Identity& id) {
    const QString name = text_of(id.device_name).trimmed();
    return name.isEmpty() ? QStringLiteral("имя не получено") : name;
}

// "ГЕЛТ-4, адрес 1".
QString meter_text(const meter_config::Identity& id) {
    return meter_name(id) + QStringLiteral(", адрес %1").arg(id.address);
}

QString program_text(const Input& input) {
    return input.program + QStringLiteral(" ") + QString::fromUtf8(GELT_VERSION);
}

// A connection time in seconds as the tab's fields show one: "2.0", "0.02".
QString seconds_text(meter_connection::SecondsMicros t) {
    const double s = t.seconds + t.micros / 1e6;
    return t.micros == 0 ? QString::number(s, 'f', 1) : QString::number(s, 'g', 9);
}

QString option_text(const option_list::OptionList& list, int code) {
    return list.text_of(code).value_or(QStringLiteral("код %1").arg(code));
}

// The computer's clock as the configuration read took it, in the house's form with its
// offset from UTC.
QString pc_clock_text(const std::string& iso) {
    const QDateTime t = QDateTime::fromString(text_of(iso), Qt::ISODate);
    if (!t.isValid()) return text_of(iso);
    return time_text(t) + QStringLiteral(" (") + t.timeZoneAbbreviation() + QStringLiteral(")");
}

// How far the meter's clock is from the computer's: the meter keeps the local wall time, the
// two were read within a few transactions of each other, to the second.
QString clock_difference(const meter_config::Identity& id) {
    if (id.meter_clock.empty()) return QStringLiteral("—");
    const QDateTime pc = QDateTime::fromString(text_of(id.pc_clock), Qt::ISODate);
    if (!pc.isValid()) return QStringLiteral("—");
    std::int64_t meter = 0;
    try {
        meter = registers::date_seconds(id.meter_clock);
    } catch (const registers::ConversionError&) {
        return QStringLiteral("—");
    }
    const std::int64_t wall = pc.toSecsSinceEpoch() + pc.offsetFromUtc();
    const std::int64_t d = meter - wall;
    if (d == 0) return QStringLiteral("нет (менее 1 с)");
    const std::int64_t a = d < 0 ? -d : d;
    QString size;
    if (a < 60)
        size = QStringLiteral("%1 с").arg(a);
    else if (a < 3600)
        size = QStringLiteral("%1 мин %2 с").arg(a / 60).arg(a % 60);
    else if (a < 86400)
        size = QStringLiteral("%1 ч %2 мин").arg(a / 3600).arg(a / 60 % 60);
    else
        size = QStringLiteral("%1 сут %2 ч").arg(a / 86400).arg(a / 3600 % 24);
    return (d > 0 ? QStringLiteral("прибор спешит на ") : QStringLiteral("прибор отстаёт на ")) +
           size;
}

// One of the meter's numbers as read, or "не прочитано".
QString number_text(const std::optional<std::int64_t>& n) {
    return n ? QString::number(*n) : not_read;
}

QString value_text(const meter_config::Value& v) {
    return v.failed() ? not_read : one_line(v.text());
}

QString value_text(const std::optional<meter_config::Value>& v) {
    return v ? value_text(*v) : QStringLiteral("—");
}

// A compare row's state as seen from the file "как было" (first) and the meter (second).
QString difference_text(meter_config::State state) {
    switch (state) {
        case meter_config::State::equal:
            return QStringLiteral("равно");
        case meter_config::State::differs:
            return QStringLiteral("изменено");
        case meter_config::State::only_first:
            return QStringLiteral("нет в приборе");
        case meter_config::State::only_second:
            return QStringLiteral("нет в файле");
        case meter_config::State::failed:
            return not_read;
    }
    return {};
}

// A table's rows: a row of one cell is a section's title across the table.
using Rows = std::vector<QStringList>;

// The report's parts from the top down, then laid out on pages: a heading stays with what
// follows it, and a table that runs over a page's end is cut there into tables of their own,
// each closed at its page's foot, the next beginning with the header row.
class Builder {
  public:
    Builder() {
        plain_.setFontPointSize(body_points);
        bold_ = plain_;
        bold_.setFontWeight(QFont::Bold);
        cell_.setFontPointSize(table_points);
        cell_bold_ = cell_;
        cell_bold_.setFontWeight(QFont::Bold);
    }

    void title(const QString& text, const QString& under) { add(Kind::title, text).under = under; }

    // "3. Текущие значения", numbered in order.
    void heading(const QString& text) {
        add(Kind::heading, QStringLiteral("%1. %2").arg(++headings_).arg(text));
    }

    void subheading(const QString& text) { add(Kind::subheading, text); }

    void line(const QString& text) { add(Kind::line, text); }

    // A table with `header` on every page it runs onto, columns as wide as `widths`
    // (percentages of the text's width).
    void table(const QStringList& header, const Rows& rows, const std::vector<double>& widths) {
        Part& p = add(Kind::table, {});
        p.header = header;
        p.rows = rows;
        p.widths = widths;
    }

    // The parts laid out for `device` on pages of `height`. Written, laid out and looked at
    // again until no page needs another cut: a few times, as each look takes every cut that
    // leaves the rest where it was.
    std::unique_ptr<QTextDocument> document(QPaintDevice* device, double height,
                                            const QFont& font) const {
        Cuts cuts;
        for (int pass = 0;; ++pass) {
            auto doc = std::make_unique<QTextDocument>();
            doc->setDefaultFont(font);
            doc->setDocumentMargin(0);
            const std::vector<Placed> placed = write(*doc, cuts);
            // Laid out once, whole: a document with pages lays out again at every insertion.
            doc->documentLayout()->setPaintDevice(device);
            doc->setPageSize(QSizeF(device->width(), height));
            if (pass == max_passes || !cut_more(*doc, placed, height, cuts)) return doc;
        }
    }

  private:
    enum class Kind { title, heading, subheading, line, table };
    struct Part {
        Kind kind = Kind::line;
        QString text, under;
        QStringList header;
        Rows rows;
        std::vector<double> widths;
    };
    // Where pages begin: before parts, and before rows of a table (indices into its `rows`).
    struct Cuts {
        std::set<std::size_t> parts;
        std::map<std::size_t, std::set<int>> rows;
        // Every cut after part `part` (and after row `row` of it) is dropped: the layout
        // after them has moved.
        void drop_after(std::size_t part, int row) {
            for (auto p = parts.upper_bound(part); p != parts.end();) p = parts.erase(p);
            for (auto t = rows.begin(); t != rows.end();) {
                if (t->first > part) {
                    t = rows.erase(t);
                    continue;
                }
                if (t->first == part)
                    for (auto r = t->second.upper_bound(row); r != t->second.end();)
                        r = t->second.erase(r);
                ++t;
            }
        }
    };
    // What a part became: a paragraph's block, or a table's pieces with the row of `rows`
    // each begins with.
    struct Placed {
        int block = -1;
        std::vector<std::pair<QTextTable*, int>> pieces;
    };

    static constexpr int max_passes = 40;
    // How near a page's end a row may come: what the cut itself may move it by.
    static constexpr double slack = 3 * unit;
    // A cell's padding and border, around its text.
    static constexpr double cell_padding = 1.5 * unit;
    static constexpr double cell_border = 0.5 * unit;

    Part& add(Kind kind, const QString& text) {
        parts_.emplace_back();
        parts_.back().kind = kind;
        parts_.back().text = text;
        return parts_.back();
    }

    static bool section_row(const QStringList& row) { return row.size() == 1; }

    std::vector<Placed> write(QTextDocument& doc, const Cuts& cuts) const {
        QTextCursor cursor(&doc);
        std::vector<Placed> placed(parts_.size());
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            const Part& p = parts_[i];
            const bool cut = cuts.parts.count(i) != 0;
            QTextBlockFormat b;
            if (cut) b.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            switch (p.kind) {
                case Kind::title: {
                    QTextCharFormat big = bold_;
                    big.setFontPointSize(16);
                    b.setBottomMargin(2 * unit);
                    placed[i].block = paragraph(cursor, b, big, p.text);
                    QTextBlockFormat u;
                    u.setBottomMargin(4 * unit);
                    paragraph(cursor, u, plain_, p.under);
                    break;
                }
                case Kind::heading: {
                    QTextCharFormat f = bold_;
                    f.setFontPointSize(12);
                    b.setTopMargin(10 * unit);
                    b.setBottomMargin(3 * unit);
                    placed[i].block = paragraph(cursor, b, f, p.text);
                    break;
                }
                case Kind::subheading:
                    b.setTopMargin(6 * unit);
                    b.setBottomMargin(2 * unit);
                    placed[i].block = paragraph(cursor, b, bold_, p.text);
                    break;
                case Kind::line:
                    b.setBottomMargin(3 * unit);
                    placed[i].block = paragraph(cursor, b, plain_, p.text);
                    break;
                case Kind::table: {
                    const auto at = cuts.rows.find(i);
                    std::vector<int> starts{0};
                    if (at != cuts.rows.end())
                        starts.insert(starts.end(), at->second.begin(), at->second.end());
                    starts.push_back(static_cast<int>(p.rows.size()));
                    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
                        if (k > 0) {
                            // Between two pieces, the paragraph of nothing a table is followed
                            // by: as small as can be.
                            QTextCharFormat tiny = plain_;
                            tiny.setFontPointSize(1);
                            cursor.setBlockFormat(QTextBlockFormat());
                            cursor.setBlockCharFormat(tiny);
                        }
                        placed[i].pieces.emplace_back(piece(cursor, p, starts[k], starts[k + 1]),
                                                      starts[k]);
                    }
                    break;
                }
            }
        }
        return placed;
    }

    // Rows [from, to) of the table `p` with its header row.
    QTextTable* piece(QTextCursor& cursor, const Part& p, int from, int to) const {
        const int columns = static_cast<int>(p.header.size());
        QTextTableFormat f;
        f.setHeaderRowCount(1);
        f.setBorderCollapse(true);
        f.setBorder(cell_border);
        f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        f.setBorderBrush(QBrush(QColor(150, 150, 150)));
        f.setCellSpacing(0);
        f.setCellPadding(cell_padding);
        f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        f.setBottomMargin(2 * unit);
        QList<QTextLength> constraints;
        for (const double w : p.widths)
            constraints << QTextLength(QTextLength::PercentageLength, w);
        f.setColumnWidthConstraints(constraints);
        if (from > 0) f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);

        QTextTable* t = cursor.insertTable(to - from + 1, columns, f);
        // The cursor stands in the first cell: every cell in turn.
        for (const QString& h : p.header) {
            cursor.insertText(h, cell_bold_);
            cursor.movePosition(QTextCursor::NextCell);
        }
        std::vector<int> sections;
        for (int r = from; r < to; ++r) {
            const QStringList& row = p.rows[static_cast<std::size_t>(r)];
            const bool section = section_row(row);
            if (section) sections.push_back(r - from + 1);
            for (int c = 0; c < columns; ++c) {
                if (c < row.size()) cursor.insertText(row[c], section ? cell_bold_ : cell_);
                cursor.movePosition(QTextCursor::NextCell);
            }
        }
        QTextTableCellFormat shaded;
        shaded.setBackground(QColor(230, 230, 230));
        for (int c = 0; c < columns; ++c) t->cellAt(0, c).setFormat(shaded);
        for (const int r : sections) {
            t->mergeCells(r, 0, 1, columns);
            t->cellAt(r, 0).setFormat(shaded);
        }
        cursor.movePosition(QTextCursor::End);
        return t;
    }

    // A paragraph; the empty one the document starts with, or follows a table with, is used.
    // Its block's position.
    static int paragraph(QTextCursor& cursor, const QTextBlockFormat& b, const QTextCharFormat& f,
                         const QString& text) {
        if (cursor.block().length() > 1 || cursor.currentTable() != nullptr) {
            cursor.insertBlock(b, f);
        } else {
            cursor.setBlockFormat(b);
            cursor.setBlockCharFormat(f);
        }
        const int at = cursor.block().position();
        cursor.insertText(text, f);
        return at;
    }

    // Looks at the laid-out document from the top for what must begin a page, and adds its
    // cut. True when a cut was added: the document must be written and laid out again.
    bool cut_more(QTextDocument& doc, const std::vector<Placed>& placed, double height,
                  Cuts& cuts) const {
        QAbstractTextDocumentLayout* layout = doc.documentLayout();
        const auto page = [height](double y) { return static_cast<int>(std::floor(y / height)); };
        const auto block_rect = [&](int at) {
            return layout->blockBoundingRect(doc.findBlock(at));
        };
        const auto bottom = [&](std::size_t i) {
            return placed[i].pieces.empty()
                       ? block_rect(placed[i].block).bottom()
                       : layout->frameBoundingRect(placed[i].pieces.back().first).bottom();
        };
        const auto row_top = [&](QTextTable* t, int r) {
            return layout->blockBoundingRect(t->cellAt(r, 0).firstCursorPosition().block()).top() -
                   cell_padding - cell_border;
        };
        const auto row_bottom = [&](QTextTable* t, int r) {
            double y = 0;
            for (int c = 0; c < t->columns(); ++c)
                y = std::max(y,
                             layout->blockBoundingRect(t->cellAt(r, c).lastCursorPosition().block())
                                 .bottom());
            return y + cell_padding + cell_border;
        };

        bool added = false;
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            const Part& p = parts_[i];
            if (p.kind == Kind::heading || p.kind == Kind::subheading) {
                // A heading and its first lines: up to the table it leads to, whole when the
                // table fits on a page, else its header and first three rows.
                const double top = block_rect(placed[i].block).top();
                if (cuts.parts.count(i) != 0 || i == 0 || page(bottom(i - 1)) < page(top)) continue;
                std::size_t last = i;
                for (std::size_t j = i + 1; j < parts_.size(); ++j) {
                    if (parts_[j].kind == Kind::heading) break;
                    last = j;
                    if (parts_[j].kind == Kind::table) break;
                }
                double end = bottom(last);
                if (parts_[last].kind == Kind::table) {
                    QTextTable* first = placed[last].pieces.front().first;
                    if (placed[last].pieces.size() > 1 || end - top > height * 0.95)
                        end = row_bottom(first, std::min(first->rows() - 1, 3));
                }
                if (page(end - 1) == page(top)) continue;
                cuts.parts.insert(i);
                cuts.drop_after(i, -1);
                return true;
            }
            if (p.kind != Kind::table) continue;
            // Every row's top and bottom in this layout, and the room a row leaves below it
            // and a page's first row above it: what the rows after a cut that moves them
            // will take.
            std::vector<double> tops(p.rows.size()), bottoms(p.rows.size());
            std::optional<double> gap, first_top;
            for (const auto& [t, from] : placed[i].pieces) {
                for (int r = 1; r < t->rows(); ++r) {
                    const auto m = static_cast<std::size_t>(from + r - 1);
                    tops[m] = row_top(t, r);
                    bottoms[m] = row_bottom(t, r);
                    if (r > 1 && !gap && page(tops[m]) == page(tops[m - 1]))
                        gap = tops[m] - bottoms[m - 1];
                }
                if (from > 0 && !first_top)
                    first_top = row_top(t, 1) - page(row_top(t, 1)) * height;
            }
            for (const auto& [t, from] : placed[i].pieces) {
                // What the table takes below its last row: its bottom border and margin.
                const double tail =
                    layout->frameBoundingRect(t).bottom() - row_bottom(t, t->rows() - 1);
                // Whether the table could end with row r on the page row r stands on.
                const auto ends_on_page = [&, t = t](int r) {
                    return row_bottom(t, r) + tail <= (page(row_top(t, r)) + 1) * height - slack;
                };
                for (int r = 2; r < t->rows(); ++r) {
                    const bool moved = page(row_top(t, r)) != page(row_top(t, r - 1));
                    if (!moved && ends_on_page(r)) continue;
                    // Row r of the piece is rows[from + r - 1]; a section's row goes with it.
                    int cut = from + r - 1;
                    bool early = !moved || !ends_on_page(r - 1);
                    if (cut - 1 > from && section_row(p.rows[static_cast<std::size_t>(cut - 1)])) {
                        --cut;
                        early = true;
                    }
                    cuts.rows[i].insert(cut);
                    added = true;
                    if (!early) continue;
                    // The rows after the cut stand elsewhere than in this layout: their cuts
                    // as their heights put them, the layout after the table looked at again.
                    cuts.drop_after(i, cut);
                    if (moved && !first_top)
                        first_top = row_top(t, r) - page(row_top(t, r)) * height;
                    if (gap && first_top)
                        cut_rest(p, tops, bottoms, *gap, *first_top, tail, cut,
                                 page(row_top(t, r - 1)) + 1, height, cuts.rows[i]);
                    return true;
                }
            }
        }
        return added;
    }

    // The cuts of the table `p` after the one at row `cut`, which begins page `on`: each row
    // as high as in the layout looked at, `gap` below it, the first row of a page `first_top`
    // below the page's top, `tail` below a table's last row.
    static void cut_rest(const Part& p, const std::vector<double>& tops,
                         const std::vector<double>& bottoms, double gap, double first_top,
                         double tail, int cut, int on, double height, std::set<int>& cuts) {
        double y = on * height + first_top;
        int begins = cut;
        for (int m = cut; m < static_cast<int>(p.rows.size()); ++m) {
            const auto k = static_cast<std::size_t>(m);
            const double high = bottoms[k] - tops[k];
            if (m > begins && y + high + tail > (on + 1) * height - slack) {
                if (m - 1 > begins && section_row(p.rows[k - 1])) --m;
                cuts.insert(m);
                begins = m;
                y = ++on * height + first_top;
            }
            y += bottoms[static_cast<std::size_t>(m)] - tops[static_cast<std::size_t>(m)] + gap;
        }
    }

    std::vector<Part> parts_;
    QTextCharFormat plain_, bold_, cell_, cell_bold_;
    int headings_ = 0;
};

void identity(Builder& b, const Input& input) {
    const meter_config::Identity& id = input.readings.configuration.identity;
    b.heading(QStringLiteral("Прибор"));
    b.table(
        {QStringLiteral("Поле"), QStringLiteral("Значение")},
        {
            {QStringLiteral("Имя прибора"), meter_name(id)},
            {program_params::label(program_params::P::address), QString::number(id.address)},
            {QStringLiteral("Номер вторичного вычислителя"), number_text(id.second_computer)},
            {QStringLiteral("Номер первичного вычислителя"), number_text(id.primary_computer)},
            {QStringLiteral("Количество каналов"),
             id.channels_read ? QString::number(id.channels) : not_read},
            {system_settings::label(system_settings::F::configuration_device),
             id.configuration_device_read
                 ? option_text(program_params::configuration_device_list, id.configuration_device)
                 : not_read},
            {QStringLiteral("Исполнение"),
             id.configuration_read
                 ? option_text(program_params::configuration_list, id.configuration)
                 : not_read},
            {QStringLiteral("Часы прибора"),
             id.meter_clock.empty() ? not_read : text_of(id.meter_clock)},
            {QStringLiteral("Часы компьютера"), pc_clock_text(id.pc_clock)},
            {QStringLiteral("Расхождение часов"), clock_difference(id)},
        },
        {40, 60});
}

void connection(Builder& b, const Input& input) {
    using program_params::label, program_params::P;
    const meter_connection::Settings& s = input.connection;
    b.heading(QStringLiteral("Соединение"));
    // The port exactly as typed, and its kind; a network port has no speed of its own (the
    // converter's serial side has it), so none is shown as if it applied.
    const bool network = meter_connection::is_network_port(s.port);
    b.table({QStringLiteral("Поле"), QStringLiteral("Значение")},
            {
                {label(P::port), text_of(s.port)},
                {QStringLiteral("Вид порта"),
                 text_of(meter_connection::port_kind_text(meter_connection::port_kind(s.port)))},
                {label(P::rate), network ? QStringLiteral("—") : QString::number(s.baud)},
                {label(P::address), QString::number(s.address)},
                {label(P::response_wait), seconds_text(s.response)},
                {label(P::attempts), QString::number(s.attempts)},
                {label(P::byte_timeout), seconds_text(s.between_bytes)},
            },
            {40, 60});
}

void exchanges(Builder& b, const Input& input) {
    b.heading(QStringLiteral("Журнал обмена"));
    if (!input.exchanges) {
        b.line(QStringLiteral("Журнал обмена не ведётся."));
        return;
    }
    const journal::Counters& c = *input.exchanges;
    b.line(QStringLiteral("С запуска программы (%1), с чтениями этого отчёта.")
               .arg(time_text(input.started)));
    Rows rows{
        {QStringLiteral("Транзакций"), QString::number(c.transactions)},
        {QStringLiteral("Ответов"), QString::number(c.by_result[GELT_JOURNAL_ANSWERED])},
        {QStringLiteral("Сбоев"), QString::number(c.failures())},
    };
    for (std::size_t k = 1; k < c.by_result.size(); ++k) {
        if (c.by_result[k] == 0 || k == GELT_JOURNAL_LATE_ANSWER) continue;
        // Exceptions of every code together, as the journal's window counts them.
        const QString name = k == GELT_JOURNAL_EXCEPTION
                                 ? QStringLiteral("исключение")
                                 : journal::result_text(static_cast<int>(k), 0);
        rows.push_back(
            {QStringLiteral("   в том числе: ") + name, QString::number(c.by_result[k])});
    }
    if (c.other_results > 0)
        rows.push_back(
            {QStringLiteral("   в том числе: прочие"), QString::number(c.other_results)});
    rows.push_back({QStringLiteral("Поздних ответов"),
                    QString::number(c.by_result[GELT_JOURNAL_LATE_ANSWER])});
    rows.push_back(
        {QStringLiteral("Время ответа среднее, мс"), QString::number(c.mean_ms(), 'f', 1)});
    rows.push_back({QStringLiteral("Время ответа наибольшее, мс"),
                    QString::number(static_cast<double>(c.worst_us) / 1000.0, 'f', 1)});
    b.table({QStringLiteral("Счётчик"), QStringLiteral("Значение")}, rows, {40, 60});
}

QStringList channel_header(const QString& first, const std::vector<int>& channels) {
    QStringList header{first};
    for (const int k : channels) header << QStringLiteral("Канал %1").arg(k);
    return header;
}

// The widths of a table of the channels: the row names, then the channels alike.
std::vector<double> channel_widths(std::size_t channels) {
    std::vector<double> widths{30};
    widths.resize(channels + 1, 70.0 / static_cast<double>(std::max<std::size_t>(channels, 1)));
    return widths;
}

void live_values(Builder& b, const Input& input) {
    const Measurements& m = input.readings.measurements;
    b.heading(QStringLiteral("Текущие значения"));
    b.line(QStringLiteral("Прочитаны %1.").arg(time_text(input.made)));

    b.subheading(QStringLiteral("Измерения"));
    Rows rows;
    for (int r = 0; r <= measure::value_rows; ++r) {
        QStringList row{measure::row_texts[static_cast<std::size_t>(r)]};
        for (const int k : m.channels) {
            const auto read = std::find_if(m.read.begin(), m.read.end(),
                                           [k](const auto& got) { return got.first == k; });
            if (read == m.read.end())
                row << not_read;
            else if (r < measure::value_rows)
                row << read->second.texts[static_cast<std::size_t>(r)];
            else
                row << (read->second.abnormal ? measure::alarm_text : measure::normal_text);
        }
        rows.push_back(row);
    }
    b.table(channel_header(QStringLiteral("Величина"), m.channels), rows,
            channel_widths(m.channels.size()));
    if (!m.whole())
        b.line(QStringLiteral("Ошибка чтения: канал %1 и следующие не прочитаны.")
                   .arg(m.channels[m.read.size()]));

    const Status& s = input.readings.status;
    b.subheading(QStringLiteral("Нештатные ситуации по измерениям"));
    if (!s.words) {
        b.line(QStringLiteral("Не прочитаны: ошибка чтения."));
        return;
    }
    QStringList present;
    for (const auto& [k, word] : *s.words) {
        const auto states = status::indicator_states(word);
        for (int j = 0; j < status::indicator_count; ++j)
            if (states[static_cast<std::size_t>(j)])
                present << QStringLiteral("канал %1: %2")
                               .arg(k)
                               .arg(status::indicator_texts[static_cast<std::size_t>(j)]);
    }
    b.line(present.isEmpty() ? QStringLiteral("Нештатных ситуаций нет.")
                             : QStringLiteral("Есть: ") + present.join(QStringLiteral("; ")) +
                                   QStringLiteral("."));
    rows.clear();
    for (int j = 0; j < status::indicator_count; ++j) {
        QStringList row{status::indicator_texts[static_cast<std::size_t>(j)]};
        for (const auto& [k, word] : *s.words)
            row << (status::indicator_states(word)[static_cast<std::size_t>(j)]
                        ? QStringLiteral("есть")
                        : QStringLiteral("нет"));
        rows.push_back(row);
    }
    QStringList word_row{QStringLiteral("Слово состояния")};
    for (const auto& [k, word] : *s.words)
        word_row << QStringLiteral("%1").arg(word, 4, 16, QLatin1Char('0')).toUpper();
    rows.push_back(word_row);
    std::vector<int> channels;
    for (const auto& [k, word] : *s.words) channels.push_back(k);
    b.table(channel_header(QStringLiteral("Нештатная ситуация"), channels), rows,
            channel_widths(channels.size()));
}

// "Диагностика": its parts in order (report_diagnosis.h).
void diagnosis(Builder& b, const Input& input) {
    b.heading(QStringLiteral("Диагностика"));
    for (const DiagnosisPart& p : diagnosis_parts(input.diagnosis)) {
        if (!p.subheading.isEmpty()) b.subheading(p.subheading);
        if (!p.line.isEmpty()) b.line(p.line);
        if (!p.header.isEmpty()) b.table(p.header, p.rows, p.widths);
    }
}

constexpr std::size_t shown_columns[] = {0, 3, 4, 5, 6, 7, 8};

void changes(Builder& b, const Input& input) {
    const QDateTime from = input.changes_from.isValid() ? input.changes_from : input.started;
    b.heading(QStringLiteral("Изменения в приборе"));
    if (input.changes.empty()) {
        b.line(QStringLiteral("С %1 в прибор ничего не записано.").arg(time_text(from)));
        return;
    }
    b.line(QStringLiteral("С %1 по журналу изменений: %2 в прибор.")
               .arg(time_text(from), plural::count(static_cast<std::int64_t>(input.changes.size()),
                                                   plural::records)));
    Rows rows;
    for (const change_log::Entry& e : input.changes) {
        QStringList row;
        // The log's columns but the meter's, which the report is of.
        for (const std::size_t column : shown_columns)
            row << one_line(change_log_view::cell(e, column));
        rows.push_back(row);
    }
    b.table({QStringLiteral("Время"), QStringLiteral("Место"), QStringLiteral("Поле"),
             QStringLiteral("Регистр"), QStringLiteral("Было"), QStringLiteral("Записано"),
             QStringLiteral("Результат")},
            rows, {18, 15, 19, 10, 11, 11, 16});
}

// A table's rows with the section each is of.
using Sectioned = std::vector<std::pair<std::string, QStringList>>;

// The rows under their sections' rows, each section once, the sections in the order they first
// come and the rows of each in theirs: the values a meter gives of one section are not all
// together.
Rows under_sections(const Sectioned& rows) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<const QStringList*>> of;
    for (const auto& [section, row] : rows) {
        auto& under = of[section];
        if (under.empty()) order.push_back(section);
        under.push_back(&row);
    }
    Rows out;
    out.reserve(rows.size() + order.size());
    for (const std::string& section : order) {
        out.push_back({one_line(section)});
        for (const QStringList* row : of[section]) out.push_back(*row);
    }
    return out;
}

void differences(Builder& b, const Input& input) {
    const meter_config::Configuration& before = *input.before;
    const meter_config::Configuration& now = input.readings.configuration;
    b.heading(QStringLiteral("Отличия от файла «как было»"));
    b.line(QStringLiteral("Файл: %1; прибор: %2; прочитан %3.")
               .arg(input.before_file, meter_text(before.identity),
                    pc_clock_text(before.identity.pc_clock)));
    const meter_config::Comparison c = meter_config::compare(before, now);
    if (c.differences == 0) {
        b.line(QStringLiteral("Отличий нет: все %1 совпадают.")
                   .arg(plural::count(static_cast<std::int64_t>(c.rows.size()), plural::values)));
        return;
    }
    b.line(QStringLiteral("Различий: %1.").arg(c.differences));
    Sectioned rows;
    for (const meter_config::Row& row : c.rows)
        if (row.state != meter_config::State::equal)
            rows.emplace_back(row.section,
                              QStringList{one_line(row.label), value_text(row.first),
                                          value_text(row.second), difference_text(row.state)});
    b.table({QStringLiteral("Поле"), QStringLiteral("Как было"), QStringLiteral("Сейчас"),
             QStringLiteral("Состояние")},
            under_sections(rows), {40, 20, 20, 20});
}

void configuration(Builder& b, const Input& input) {
    const meter_config::Configuration& c = input.readings.configuration;
    b.heading(QStringLiteral("Конфигурация прибора"));
    const auto failed = std::count_if(c.values.begin(), c.values.end(),
                                      [](const meter_config::Value& v) { return v.failed(); });
    b.line(QStringLiteral("Значений: %1, не прочитано: %2.").arg(c.values.size()).arg(failed));
    Sectioned rows;
    for (const meter_config::Value& v : c.values)
        rows.emplace_back(v.field.section, QStringList{one_line(v.field.label), value_text(v)});
    b.table({QStringLiteral("Поле"), QStringLiteral("Значение")}, under_sections(rows), {60, 40});
}

QFont body_font() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(body_points);
    return font;
}

// Why a file cannot be made at `path`, in the engineer's words; `error` is the system's
// error number of the failed open.
QString open_failure(const QString& path, const QSaveFile& file, int error) {
    const QFileInfo info(path);
    if (info.isDir()) return recording::cause_text(recording::Cause::no_access);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return recording::cause_text(recording::cause_of(errno));
    if (info.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return recording::cause_text(recording::cause_of(errno));
    const recording::Cause cause = recording::cause_of(error);
    if (cause != recording::Cause::other) return recording::cause_text(cause);
    // Never the system's English: the reason in words, of the error or of the file.
    return QString::fromStdString(error != 0 ? input_file::reason(error, path.toStdString())
                                             : input_file::reason(file.error()));
}

}  // namespace

std::vector<change_log::Entry> changes_since(const QDateTime& started) {
    return change_log::made_since(change_log::read_all(), change_log::meter(), started);
}

QDateTime changes_from(const std::optional<QDateTime>& given,
                       const std::optional<meter_config::Configuration>& before,
                       const QDateTime& otherwise) {
    if (given && given->isValid()) return *given;
    if (before) {
        const QDateTime read =
            QDateTime::fromString(text_of(before->identity.pc_clock), Qt::ISODate);
        if (read.isValid()) return read;
    }
    return otherwise;
}

std::optional<QDateTime> time_of(const std::string& given) {
    const QString text = text_of(given).trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (text.contains(u'/')) {
        // The house's date, as the archive's dates read: the wall time of this computer.
        std::string date = text.toStdString();
        if (date.size() == 8) date += " 00:00:00";
        if (!registers::pattern_check(date)) return std::nullopt;
        std::int64_t seconds = 0;
        try {
            seconds = registers::date_seconds(date);
        } catch (const registers::ConversionError&) {
            return std::nullopt;
        }
        const QDateTime wall = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        const QDateTime local(wall.date(), wall.time(), Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local;
    }
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid() || !text.contains(u'T')) return std::nullopt;
    return t;
}

std::unique_ptr<QTextDocument> document(const Input& input, QPaintDevice* device,
                                        double page_height) {
    const meter_config::Identity& id = input.readings.configuration.identity;
    Builder b;
    b.title(QStringLiteral("Сервисный отчёт"),
            QStringLiteral("%1. Составлен %2, %3.")
                .arg(meter_text(id), time_text(input.made), program_text(input)));
    identity(b, input);
    connection(b, input);
    exchanges(b, input);
    live_values(b, input);
    changes(b, input);
    if (input.before) differences(b, input);
    diagnosis(b, input);
    configuration(b, input);
    return b.document(device, page_height, body_font());
}

Output::Output(const QString& path) : path_(path), file_(std::make_unique<QSaveFile>(path)) {
    errno = 0;
    if (!file_->open(QIODevice::WriteOnly)) {
        const int error = errno;
        throw WriteError(
            (path + QStringLiteral(": ") + open_failure(path, *file_, error)).toStdString());
    }
}

// A file never put in place is dropped with its QSaveFile; the old one stays.
Output::~Output() = default;

Output::Written Output::write(const Input& input) {
    const meter_config::Identity& id = input.readings.configuration.identity;
    Written written;
    {
        QPdfWriter writer(file_.get());
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         margins_mm, QPageLayout::Millimeter));
        writer.setResolution(resolution);
        writer.setTitle(QStringLiteral("Сервисный отчёт: ") + meter_text(id));
        writer.setCreator(program_text(input));

        QFont footer_font = body_font();
        footer_font.setPointSizeF(footer_points);
        const double footer = QFontMetricsF(footer_font, &writer).height() * 2.5;
        const double body = writer.height() - footer;
        const std::unique_ptr<QTextDocument> doc = document(input, &writer, body);
        written.pages = doc->pageCount();

        QPainter painter;
        if (!painter.begin(&writer))
            throw WriteError((path_ + QStringLiteral(": ошибка записи")).toStdString());
        const QString left = meter_text(id) + QStringLiteral(" — ") + time_text(input.made);
        const double width = writer.width();
        for (int page = 0; page < written.pages; ++page) {
            if (page > 0) writer.newPage();
            const QRectF view(0, page * body, width, body);
            painter.save();
            painter.translate(0, -view.top());
            painter.setClipRect(view);
            QAbstractTextDocumentLayout::PaintContext context;
            // A line that begins right at the page's end belongs to the next page: the
            // layout draws what touches its clip, and a clipped line would stay in the file's
            // text where it is not seen.
            context.clip = view.adjusted(0, 0, 0, -1);
            doc->documentLayout()->draw(&painter, context);
            painter.restore();

            painter.setFont(footer_font);
            painter.setPen(QColor(90, 90, 90));
            const QRectF foot(0, body, width, footer);
            painter.drawLine(QPointF(0, body + footer * 0.3), QPointF(width, body + footer * 0.3));
            painter.drawText(foot, Qt::AlignLeft | Qt::AlignBottom, left);
            painter.drawText(foot, Qt::AlignRight | Qt::AlignBottom,
                             QStringLiteral("Страница %1 из %2").arg(page + 1).arg(written.pages));
        }
        painter.end();
    }
    errno = 0;
    if (!file_->commit()) {
        const int error = errno;  // the failed write's, or the rename's
        throw WriteError(path_.toStdString() + ": " +
                         (error != 0 ? input_file::reason(error, path_.toStdString())
                                     : input_file::reason(file_->error())));
    }
    written.bytes = QFileInfo(path_).size();
    return written;
}

}  // namespace report
