// A drawing area of indicator circles and texts, as the live tabs show a channel's state.
// Circles are given by their bounding box in the area's pixels and kept in the order added;
// tests and assistive tools read them back by index with their fill and name, and the whole
// area as one line of text.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

namespace circles {

// The indicator colours.
inline const QColor green{0x00, 0xFF, 0x00};
inline const QColor grey{0xBE, 0xBE, 0xBE};
inline const QColor red{0xFF, 0x00, 0x00};

class Canvas : public QWidget {
  public:
    struct Circle {
        QRectF box;
        QColor fill;
        QString name;  // what it stands for, e.g. "Канал 2: Q > Qмакс"; empty: the texts say it
    };
    struct Text {
        QPointF centre;
        QString text;
    };

    explicit Canvas(QSize size, QWidget* parent = nullptr);

    // Returns the index of the circle (0 for the first added).
    int add_circle(const QRectF& box, const QColor& fill, const QString& name);
    void set_fill(int index, const QColor& fill);
    const std::vector<Circle>& circles() const { return circles_; }

    // Plain text centred on a point, in "Arial 10".
    int add_text(const QPointF& centre, const QString& text);
    void set_text(int index, const QString& text);
    const std::vector<Text>& texts() const { return texts_; }

    // What the area shows, as a sentence: the names of the red named circles and the texts, or
    // "нет нештатных ситуаций" when neither is there. Assistive tools read the area as its
    // accessible name followed by this, and this as its value.
    QString state_text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void describe();  // keeps what assistive tools read in step with what is drawn

    std::vector<Circle> circles_;
    std::vector<Text> texts_;
    QFont font_{QStringLiteral("Arial"), 10};
};

}  // namespace circles
