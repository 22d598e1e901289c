#include "screens/chat/chat_picture_viewer.h"
#include "widgets/icons.h"

#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

ChatPictureViewer::ChatPictureViewer(const QString &path, QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("chatPictureViewer"));
    setModal(true);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    m_picture = QPixmap::fromImage(reader.read());
    if (QWidget *window = parent ? parent->window() : nullptr)
        setGeometry(window->geometry());
    else
        resize(800, 600);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("chatPictureClose"));
    icons::setButtonIcon(m_close, QStringLiteral("close"), Qt::white, 24);
    m_close->setToolTip(QStringLiteral("CERRAR"));
    m_close->setFixedSize(44, 44);
    m_close->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 22px; "
                                          "background: rgba(255,255,255,40); border-radius: 22px; }"));
    connect(m_close, &QToolButton::clicked, this, &QDialog::accept);
}

QRectF ChatPictureViewer::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    const QSizeF fitted = QSizeF(m_picture.size()).scaled(size(), Qt::KeepAspectRatio) * m_zoom;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_offset;
    return QRectF(centre - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

void ChatPictureViewer::clampOffset()
{
    // The picture never leaves the screen: it may move only as far as it is
    // larger than the window.
    const QSizeF fitted = QSizeF(m_picture.size()).scaled(size(), Qt::KeepAspectRatio) * m_zoom;
    const qreal limitX = std::max<qreal>(0, (fitted.width() - width()) / 2);
    const qreal limitY = std::max<qreal>(0, (fitted.height() - height()) / 2);
    m_offset.setX(std::clamp(m_offset.x(), -limitX, limitX));
    m_offset.setY(std::clamp(m_offset.y(), -limitY, limitY));
}

void ChatPictureViewer::zoomBy(qreal factor, const QPointF &around)
{
    const qreal next = std::clamp(m_zoom * factor, 1.0, 5.0);
    if (qFuzzyCompare(next, m_zoom))
        return;
    // Keep the point under the pointer where it is.
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QPointF fromCentre = around - centre - m_offset;
    m_offset -= fromCentre * (next / m_zoom - 1.0);
    m_zoom = next;
    clampOffset();
    update();
}

void ChatPictureViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(pictureRect(), m_picture, QRectF(m_picture.rect()));
    }
}

void ChatPictureViewer::wheelEvent(QWheelEvent *event)
{
    zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8, event->position());
}

void ChatPictureViewer::mousePressEvent(QMouseEvent *event)
{
    m_dragFrom = event->position();
}

void ChatPictureViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    m_offset += event->position() - m_dragFrom;
    m_dragFrom = event->position();
    clampOffset();
    update();
}

void ChatPictureViewer::keyPressEvent(QKeyEvent *event)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal)
        zoomBy(1.25, centre);
    else if (event->key() == Qt::Key_Minus)
        zoomBy(0.8, centre);
    else
        QDialog::keyPressEvent(event);
}

void ChatPictureViewer::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    m_close->move(width() - m_close->width() - 16, 16);
    clampOffset();
}
