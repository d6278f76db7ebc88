// Qt's own save dialog as the tabs get it. Kept apart from the threaded tests: the dialog
// lists folders on Qt's pooled threads, whose locking ThreadSanitizer cannot see into.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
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

}  // namespace
