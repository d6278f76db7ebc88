// Every message box, yes/no question and file dialog of the monitor goes through one
// interface. The Qt implementation shows real dialogs (modal, over the active window); tests
// install a Recorder, which answers from a script and logs every call. GUI thread only:
// workers hand their messages to the GUI thread.
//
// Handlers report failures the same way everywhere: wrap a button handler in read_action or
// write_action, which catch whatever fails inside and show the house error box.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "write_progress.h"

class QSettings;

namespace dialogs {

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void error(const QString& title, const QString& text) = 0;
    virtual void info(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    // True for "yes".
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // The path chosen to save to, or an empty text when the engineer cancelled. `suggested` is
    // the file name (or path) offered; `filter` as QFileDialog takes it ("CSV (*.csv)"). It
    // does not ask about overwriting an existing file: that is the caller's question.
    virtual QString save_file(const QString& title, const QString& suggested,
                              const QString& filter) = 0;
    // The path of an existing file chosen to open, or an empty text when the engineer
    // cancelled.
    virtual QString open_file(const QString& title, const QString& filter) = 0;
};

// The dialogs in use: the Qt ones unless a test installed others.
Dialogs& current();
// Installs `dialogs` for every later call; nullptr puts the Qt dialogs back. Returns the
// previous installation (nullptr for the Qt dialogs).
Dialogs* install(Dialogs* dialogs);

// Shorthands for current().
inline void error(const QString& title, const QString& text) {
    current().error(title, text);
}
inline void info(const QString& title, const QString& text) {
    current().info(title, text);
}
inline void warning(const QString& title, const QString& text) {
    current().warning(title, text);
}
inline bool ask_yes_no(const QString& title, const QString& text) {
    return current().ask_yes_no(title, text);
}
inline QString save_file(const QString& title, const QString& suggested, const QString& filter) {
    return current().save_file(title, suggested, filter);
}
inline QString open_file(const QString& title, const QString& filter) {
    return current().open_file(title, filter);
}

// The path a file is to be saved to: the save dialog's answer, with `suffix` added when the
// name has none, and, when that file exists, the answer "yes" to "Перезаписать ?". Empty when
// the engineer cancels either.
QString save_path(const QString& title, const QString& suggested, const QString& filter,
                  const QString& suffix);

// Saves with `write` (given the path in the file system's encoding; it throws when it cannot)
// and tells the engineer the house way: the error box "Ошибка сохранения файла" with the path
// and the reason in words (an archive_export::ExportError's), or the information `saved`.
// True when saved.
bool save_reported(const QString& path, const std::function<void(const std::string&)>& write,
                   const QString& saved);
// The same for bytes that become the whole file (archive_export::replace_file).
bool save_bytes(const QString& path, std::string_view bytes, const QString& saved);
// A CSV file the engineer names (save dialog titled `title`), its UTF-8 `text` written in the
// archive export's encoding, with the messages above.
void save_csv(const QString& title, const std::function<std::string()>& text, const QString& saved);

// Where the file dialogs start: in the folder of the file last chosen of the same kind (the
// kind is the name of the dialog's first filter, "csv" for "CSV Files (*.csv)",
// "configuration" for "Configuration Files (*.json)"),
// kept between runs in `store` ("folders/<kind>") once keep_folders() was given one; else, or
// when that folder is gone, in the user's documents folder (the home folder when there is
// none), never in the working directory. GUI thread.
namespace folders {
QString kind_of(const QString& filter);
// The folder a dialog of `kind` starts in.
QString start(const QString& kind);
// `chosen` was picked in a dialog of `kind`: its folder is where the next one starts.
void remember(const QString& kind, const QString& chosen);
// Keeps the folders in `store` from now on (nullptr: in memory only); the store must outlive
// every later dialog.
void keep_in(QSettings* store);
}  // namespace folders

// Real dialogs.
class QtDialogs final : public Dialogs {
  public:
    void error(const QString& title, const QString& text) override;
    void info(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    QString save_file(const QString& title, const QString& suggested,
                      const QString& filter) override;
    QString open_file(const QString& title, const QString& filter) override;
};

// For tests: installs itself for its lifetime (and puts back what was installed before),
// answers from its script and logs every call in order.
class Recorder final : public Dialogs {
  public:
    enum class Kind { error, info, warning, question, save_file, open_file };
    struct Call {
        Kind kind;
        QString title;
        QString text;  // for save_file: the suggested name; for open_file: empty
        bool operator==(const Call&) const = default;
    };

    Recorder();
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Answers to the next questions, in order; once used up, `default_answer`.
    void answer(std::initializer_list<bool> yes);
    bool default_answer = true;
    // Paths for the next save and open dialogs, one script for both, in order; once used up,
    // "" (cancelled).
    void choose_files(std::initializer_list<QString> paths);

    std::vector<Call> calls() const;
    void clear();

    void error(const QString& title, const QString& text) override;
    void info(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    QString save_file(const QString& title, const QString& suggested,
                      const QString& filter) override;
    QString open_file(const QString& title, const QString& filter) override;

  private:
    QString next_file();
    void log(Kind kind, const QString& title, const QString& text);

    Dialogs* previous_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::deque<bool> answers_;
    std::deque<QString> files_;
};

// The house reports of a failed handler: the line "Ошибка чтения" on standard output and the
// error box "Ошибка" / "Ошибка чтения данных"; for writes "Ошибка записи" and
// "Ошибка записи данных".
void report_read_failure();
void report_write_failure();

// The box of a run of writes that Esc ended partway ("Запись прервана"): how many of its
// writes the meter took, of how many, and the field of the last one taken.
void report_interrupted_write(const write_progress::Cut& cut);

// Run a button handler; anything it throws is reported as above. Returns true when the
// handler ran to its end. Esc ending the handler shows nothing, except that a write handler
// cut inside a run of writes (write_progress::Sequence) after some of them went out reports
// how far the run got.
bool read_action(const std::function<void()>& handler);
bool write_action(const std::function<void()>& handler);

}  // namespace dialogs
