#include "circles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStringList>

namespace circles {

namespace {

// A plain widget is read by its accessible name alone; an indicator area is read as what it
// stands for and what it shows.
class CanvasAccessible : public QAccessibleWidget {
  public:
    explicit CanvasAccessible(Canvas* canvas)
        : QAccessibleWidget(canvas, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        const auto* canvas = static_cast<const Canvas*>(widget());
        if (t == QAccessible::Value) return canvas->state_text();
        if (t == QAccessible::Name) {
            const QString name = canvas->accessibleName();
            return name.isEmpty() ? canvas->state_text()
                                  : name + QStringLiteral(": ") + canvas->state_text();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* canvas_accessible(const QString&, QObject* object) {
    if (auto* canvas = dynamic_cast<Canvas*>(object)) return new CanvasAccessible(canvas);
    return nullptr;
}

}  // namespace

Canvas::Canvas(QSize size, QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(canvas_accessible);
        return true;
    }();
    (void)installed;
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
    p.setPen(palette().color(QPalette::WindowText));  // legible on a dark palette too
    for (const Text& t : texts_) {
        // Centred on its point; wide enough for any indicator text.
        const QRectF box(t.centre.x() - 100, t.centre.y() - 20, 200, 40);
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, t.text);
    }
}

QString Canvas::state_text() const {
    QStringList lit;
    for (const Circle& c : circles_)
        if (c.fill == red && !c.name.isEmpty()) lit << c.name;
    for (const Text& t : texts_) lit << t.text;
    return lit.isEmpty() ? QStringLiteral("нет нештатных ситуаций")
                         : lit.join(QStringLiteral("; "));
}

void Canvas::describe() {
    setAccessibleDescription(state_text());
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

}  // namespace circles
