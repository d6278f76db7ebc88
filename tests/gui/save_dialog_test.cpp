// Qt's own save dialog as the tabs get it. Kept apart from the threaded tests: the dialog
// lists folders on Qt's pooled threads, whose locking ThreadSanitizer cannot see into.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "dialogs.h"
#include "qt_print.h"

namespace {

TEST(Dialogs, QtSaveDialogLeavesTheOverwriteQuestionToTheCaller) {
    // The archive tab asks its own question once the name has its extension; the dialog asking
    // as well would put the same question twice.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath("archive.csv");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    int boxes = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++boxes;
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->reject();
        } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
            if (boxes > 0) return chooser->reject();  // asked once already: no second round
            chooser->selectFile(existing);
            // selectFile leaves a name field that has the focus alone: type the name there.
            if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit"))
                name->setText(QFileInfo(existing).fileName());
            // QFileDialog::accept checks the name and may open a box of its own: called from
            // here its event loop would hold up this timer.
            QMetaObject::invokeMethod(
                chooser, [chooser] { static_cast<QDialog*>(chooser)->accept(); },
                Qt::QueuedConnection);
        }
    });
    driver.start(20);
    dialogs::Dialogs* before = dialogs::install(nullptr);
    const QString chosen = dialogs::save_file("Сохранить архив", QString(), "CSV Files (*.csv)");
    dialogs::install(before);
    driver.stop();
    EXPECT_EQ(QFileInfo(chosen), QFileInfo(existing));
    EXPECT_EQ(boxes, 0);
}

// Each kind of file starts where the last of its kind went, kept between runs; a kind never
// chosen, or whose folder is gone, starts in the documents folder, never where the program runs.
TEST(Dialogs, EachKindOfFileStartsInTheFolderItsLastFileWentTo) {
    QStandardPaths::setTestModeEnabled(true);  // a documents folder of the test's own
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir().mkpath(documents));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("archives"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("configs"));
    const QString archives = dir.filePath("archives"), configs = dir.filePath("configs");

    using dialogs::folders::kind_of;
    EXPECT_EQ(kind_of("CSV Files (*.csv);;All Files (*.*)"), "csv");
    EXPECT_EQ(kind_of("Configuration Files (*.json);;All Files (*.*)"), "configuration");
    EXPECT_EQ(kind_of("Reference Files (*.json)"), "reference");
    EXPECT_EQ(kind_of("Anything"), "");

    QSettings store(dir.filePath("kept.conf"), QSettings::IniFormat);
    dialogs::folders::keep_in(&store);
    // What the real dialog shows first, and its answer: the file named in the folder shown.
    QString shown;
    QString answer_name;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr) return;
        shown = chooser->directory().absolutePath();
        if (answer_name.isEmpty()) return chooser->reject();
        if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit")) name->setText(answer_name);
        QMetaObject::invokeMethod(
            chooser, [chooser] { static_cast<QDialog*>(chooser)->accept(); }, Qt::QueuedConnection);
    });
    driver.start(20);
    dialogs::Dialogs* before = dialogs::install(nullptr);
    const auto save = [&](const char* filter, const QString& suggested, const QString& answer) {
        answer_name = answer;
        return dialogs::save_file("Сохранить", suggested, filter);
    };

    EXPECT_TRUE(save("CSV Files (*.csv)", "", "").isEmpty());
    EXPECT_EQ(QFileInfo(shown), QFileInfo(documents)) << "a kind never chosen";
    // A choice in another folder: the next of its kind starts there, the other kind does not.
    EXPECT_EQ(QFileInfo(save("CSV Files (*.csv)", archives + "/a.csv", "a.csv")),
              QFileInfo(archives + "/a.csv"));
    save("CSV Files (*.csv)", "b.csv", "");
    EXPECT_EQ(QFileInfo(shown), QFileInfo(archives));
    save("Configuration Files (*.json)", "", "");
    EXPECT_EQ(QFileInfo(shown), QFileInfo(documents));
    EXPECT_EQ(QFileInfo(save("Configuration Files (*.json)", configs + "/m.json", "m.json")),
              QFileInfo(configs + "/m.json"));
    // Kept in the store, for the next run; a folder since removed is not offered.
    store.sync();
    EXPECT_EQ(QFileInfo(store.value("folders/csv").toString()), QFileInfo(archives));
    ASSERT_TRUE(QDir(configs).removeRecursively());
    save("Configuration Files (*.json)", "", "");
    EXPECT_EQ(QFileInfo(shown), QFileInfo(documents));

    dialogs::install(before);
    dialogs::folders::keep_in(nullptr);
    driver.stop();
    QStandardPaths::setTestModeEnabled(false);
}

}  // namespace
