#include "circles.h"

#include <QPainter>
#include <QStringList>

namespace circles {

Canvas::Canvas(QSize size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size);
}

int Canvas::add_circle(const QRectF& box, const QColor& fill, const QString& name) {
    circles_.push_back({box, fill, name});
    describe();
    update();
    return static_cast<int>(circles_.size()) - 1;
}

void Canvas::set_fill(int index, const QColor& fill) {
    Circle& c = circles_.at(static_cast<std::size_t>(index));
    if (c.fill == fill) return;
    c.fill = fill;
    describe();
    update(c.box.toAlignedRect().adjusted(-1, -1, 1, 1));
}

int Canvas::add_text(const QPointF& centre, const QString& text) {
    texts_.push_back({centre, text});
    describe();
    update();
    return static_cast<int>(texts_.size()) - 1;
}

void Canvas::set_text(int index, const QString& text) {
    Text& t = texts_.at(static_cast<std::size_t>(index));
    if (t.text == text) return;
    t.text = text;
    describe();
    update();
}

void Canvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::black);
    for (const Circle& c : circles_) {
        p.setBrush(c.fill);
        p.drawEllipse(c.box);
    }
    p.setFont(font_);
    for (const Text& t : texts_) {
        // Centred on its point; wide enough for any indicator text.
        const QRectF box(t.centre.x() - 100, t.centre.y() - 20, 200, 40);
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, t.text);
    }
}

void Canvas::describe() {
    QStringList lit;
    for (const Circle& c : circles_)
        if (c.fill == red) lit << c.name;
    for (const Text& t : texts_) lit << t.text;
    setAccessibleDescription(lit.join(QStringLiteral("; ")));
}

}  // namespace circles
