/*
 * Paints the application icon on a transparent square pixmap: a darker folder at the upper left, a
 * lighter one overlapping it at the lower right, and a green check stroke across the lower one.
 * All drawing uses 32-unit coordinates scaled to the requested size.
 */
#include "app/sylke_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace sylke {
namespace {

void DrawFolder(QPainter& painter, const QRectF& body, const QColor& fill) {
    QPainterPath tab;
    // The tab rises 3 units above the body and is 5 tall, so its lower 2 units are covered by the
    // body drawn after it.
    tab.addRoundedRect(QRectF(body.left(), body.top() - 3, body.width() * 0.45, 5), 1.5, 1.5);
    painter.setPen(QPen(fill.darker(160), 1));
    painter.setBrush(fill.darker(115));
    painter.drawPath(tab);
    painter.setBrush(fill);
    painter.drawRoundedRect(body, 2, 2);
}

}  // namespace

QPixmap SylkeIconPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);
    DrawFolder(painter, QRectF(1.5, 5.5, 18, 13), QColor(0x2f, 0x6f, 0xc4));    // source
    DrawFolder(painter, QRectF(12.5, 14.5, 18, 13), QColor(0x8c, 0xb8, 0xe8));  // mirror
    QPen check(QColor(0x1f, 0x9d, 0x3a), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(check);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({{16.5, 21.0}, {20.5, 25.0}, {28.5, 15.5}}));
    return pixmap;
}

QIcon SylkeIcon() { return QIcon(SylkeIconPixmap()); }

}  // namespace sylke
