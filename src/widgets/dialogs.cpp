#include "dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <atomic>

#include "archive_export.h"
#include "change_log.h"
#include "config.h"
#include "console.h"
#include "registers.h"
#include "tab_index.h"
#include "wire.h"

namespace dialogs {

namespace {

QtDialogs& qt_dialogs() {
    static QtDialogs instance;
    return instance;
}

std::atomic<Dialogs*> installed{nullptr};

}  // namespace

Dialogs& current() {
    Dialogs* d = installed.load();
    return d != nullptr ? *d : qt_dialogs();
}

Dialogs* install(Dialogs* dialogs) {
    return installed.exchange(dialogs);
}

void QtDialogs::error(const QString& title, const QString& text) {
    QMessageBox::critical(QApplication::activeWindow(), title, text);
}

void QtDialogs::info(const QString& title, const QString& text) {
    QMessageBox::information(QApplication::activeWindow(), title, text);
}

void QtDialogs::warning(const QString& title, const QString& text) {
    QMessageBox::warning(QApplication::activeWindow(), title, text);
}

bool QtDialogs::ask_yes_no(const QString& title, const QString& text) {
    return QMessageBox::question(QApplication::activeWindow(), title, text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

namespace folders {

namespace {

QSettings* kept_store = nullptr;
QHash<QString, QString>& in_memory() {
    static QHash<QString, QString> folders;
    return folders;
}

QString key(const QString& kind) {
    return QStringLiteral("folders/") + (kind.isEmpty() ? QStringLiteral("other") : kind);
}

}  // namespace

QString kind_of(const QString& filter) {
    // "Configuration Files (*.json);;All Files (*.*)": "configuration".
    static const QRegularExpression name(QStringLiteral(R"(^\s*([A-Za-z0-9 ]*?)(\s+Files)?\s*\()"));
    const QRegularExpressionMatch m = name.match(filter);
    if (!m.hasMatch()) return QString();
    return m.captured(1).toLower().replace(u' ', u'_');
}

QString start(const QString& kind) {
    const QString kept = kept_store != nullptr ? kept_store->value(key(kind)).toString()
                                               : in_memory().value(key(kind));
    if (!kept.isEmpty() && QFileInfo(kept).isDir()) return kept;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void remember(const QString& kind, const QString& chosen) {
    if (chosen.isEmpty()) return;
    const QString folder = QFileInfo(chosen).absolutePath();
    if (kept_store != nullptr)
        kept_store->setValue(key(kind), folder);
    else
        in_memory().insert(key(kind), folder);
}

void keep_in(QSettings* store) {
    kept_store = store;
}

}  // namespace folders

QString QtDialogs::save_file(const QString& title, const QString& suggested,
                             const QString& filter) {
    const QString kind = folders::kind_of(filter);
    // A bare name is offered in the folder of its kind; a path as it is.
    const QString offered = QFileInfo(suggested).isAbsolute()
                                ? suggested
                                : QDir(folders::start(kind)).filePath(suggested);
    // The caller asks about overwriting itself, once the name has its extension: the dialog
    // must not ask a second time.
    const QString chosen =
        QFileDialog::getSaveFileName(QApplication::activeWindow(), title, offered, filter, nullptr,
                                     QFileDialog::DontConfirmOverwrite);
    folders::remember(kind, chosen);
    return chosen;
}

QString QtDialogs::open_file(const QString& title, const QString& filter) {
    const QString kind = folders::kind_of(filter);
    const QString chosen = QFileDialog::getOpenFileName(QApplication::activeWindow(), title,
                                                        folders::start(kind), filter);
    folders::remember(kind, chosen);
    return chosen;
}

Recorder::Recorder() : previous_(install(this)) {}

Recorder::~Recorder() {
    install(previous_);
}

void Recorder::answer(std::initializer_list<bool> yes) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), yes);
}

void Recorder::choose_files(std::initializer_list<QString> paths) {
    std::lock_guard lock(mutex_);
    files_.insert(files_.end(), paths);
}

std::vector<Recorder::Call> Recorder::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void Recorder::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void Recorder::log(Kind kind, const QString& title, const QString& text) {
    std::lock_guard lock(mutex_);
    calls_.push_back({kind, title, text});
}

void Recorder::error(const QString& title, const QString& text) {
    log(Kind::error, title, text);
}

void Recorder::info(const QString& title, const QString& text) {
    log(Kind::info, title, text);
}

void Recorder::warning(const QString& title, const QString& text) {
    log(Kind::warning, title, text);
}

bool Recorder::ask_yes_no(const QString& title, const QString& text) {
    log(Kind::question, title, text);
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return default_answer;
    const bool yes = answers_.front();
    answers_.pop_front();
    return yes;
}

QString Recorder::save_file(const QString& title, const QString& suggested, const QString&) {
    log(Kind::save_file, title, suggested);
    return next_file();
}

QString Recorder::open_file(const QString& title, const QString&) {
    log(Kind::open_file, title, QString());
    return next_file();
}

QString Recorder::next_file() {
    std::lock_guard lock(mutex_);
    if (files_.empty()) return {};
    QString path = files_.front();
    files_.pop_front();
    return path;
}

void report_read_failure() {
    console::print_read_failure();
    error(QStringLiteral("Ошибка"), QStringLiteral("Ошибка чтения данных"));
}

void report_write_failure() {
    console::print_line("Ошибка записи");
    error(QStringLiteral("Ошибка"), QStringLiteral("Ошибка записи данных"));
}

QString save_path(const QString& title, const QString& suggested, const QString& filter,
                  const QString& suffix) {
    QString path = save_file(title, suggested, filter);
    if (path.isEmpty()) return path;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".") + suffix;
    if (QFileInfo::exists(path) && !ask_yes_no(QStringLiteral("Предупреждение"),
                                               QStringLiteral("Файл существует. Перезаписать ?")))
        return QString();
    return path;
}

bool save_reported(const QString& path, const std::function<void(const std::string&)>& write,
                   const QString& saved) {
    try {
        write(QFile::encodeName(path).toStdString());
    } catch (const archive_export::ExportError& e) {
        // The path and the reason in words.
        error(QStringLiteral("Ошибка"),
              QStringLiteral("Ошибка сохранения файла\n") + QString::fromUtf8(e.what()));
        return false;
    } catch (const std::exception&) {
        error(QStringLiteral("Ошибка"), QStringLiteral("Ошибка сохранения файла\n") + path +
                                            QStringLiteral(": ошибка записи"));
        return false;
    }
    info(QStringLiteral("Информация"), saved);
    return true;
}

bool save_bytes(const QString& path, std::string_view bytes, const QString& saved) {
    return save_reported(
        path, [bytes](const std::string& file) { archive_export::replace_file(file, bytes); },
        saved);
}

void save_csv(const QString& title, const std::function<std::string()>& text,
              const QString& saved) {
    const QString path =
        save_path(title, QString(), QStringLiteral("CSV Files (*.csv);;All Files (*.*)"),
                  QStringLiteral("csv"));
    if (path.isEmpty()) return;
    save_reported(
        path,
        [&text](const std::string& file) {
            archive_export::replace_file(file, archive_export::to_cp1251(text()));
        },
        saved);
}

void report_interrupted_write(const write_progress::Cut& cut) {
    // A label that runs over two lines in its row reads as one line here.
    QString field = cut.field;
    field.replace(u'\n', u' ');
    warning(QStringLiteral("Запись прервана"),
            QStringLiteral("Записано значений: %1 из %2\nПоследнее записанное поле: %3")
                .arg(cut.written)
                .arg(cut.planned)
                .arg(field));
}

namespace {

// Runs the handler; false when it did not run to its end. `escaped` is set when Esc ended it.
bool guarded(const std::function<void()>& handler, void (*report)(), bool& escaped) {
    try {
        const wire::CancellableScope scope;
        handler();
        return true;
    } catch (const wire::Cancelled& cancelled) {
        // The engineer ended it with Esc, or the window is closing: no error box.
        escaped = cancelled.cause() == wire::Cancelled::Cause::escape;
        return false;
    } catch (...) {
        // Whatever failed inside, the engineer gets the same box and the window goes on.
    }
    report();
    return false;
}

}  // namespace

bool read_action(const std::function<void()>& handler) {
    bool escaped = false;
    return guarded(handler, report_read_failure, escaped);
}

bool write_action(const std::function<void()>& handler) {
    const write_progress::Watch watch;
    bool escaped = false;
    // A value refused before anything went out is a line of the change log too.
    const auto logged = [&handler] {
        try {
            handler();
        } catch (const registers::ConversionError& refused) {
            const int tab = config::tab_num;
            const bool known = tab >= 0 && tab < static_cast<int>(tab_index::count);
            change_log::refused(known ? tab_index::titles[tab] : "—", "—", 0, "—",
                                std::string("неверное значение (") + refused.what() + ")");
            throw;
        }
    };
    const bool done = guarded(logged, report_write_failure, escaped);
    if (escaped) {
        if (const auto cut = watch.cut()) report_interrupted_write(*cut);
    }
    return done;
}

}  // namespace dialogs
