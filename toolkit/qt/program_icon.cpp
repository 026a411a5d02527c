#include "toolkit/qt/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QImage drawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0);

    // The drawer: a dark green box with a lighter rim.
    QPainterPath box;
    box.addRoundedRect(QRectF(10, 14, 108, 100), 14, 14);
    p.fillPath(box, QColor(19, 68, 22));
    p.setPen(QPen(QColor(104, 178, 96), 5));
    p.drawPath(box);

    // The entry table: three rows of name, size and offset.
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row) {
        const qreal y = 32 + row * 24;
        p.setBrush(QColor(236, 244, 230));
        p.drawRoundedRect(QRectF(24, y, 44, 13), 3, 3);
        p.setBrush(QColor(160, 214, 150));
        p.drawRoundedRect(QRectF(74, y, 14, 13), 3, 3);
        p.drawRoundedRect(QRectF(92, y, 14, 13), 3, 3);
    }
    return image;
}

QIcon programIcon() {
    return QIcon(QPixmap::fromImage(drawIcon(128)));
}
