#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointF>

class QToolButton;

// A chat picture over the whole window on black: the wheel (or + and -)
// zooms from 1× to 5× around the pointer, dragging moves the picture, and the
// button at the top right closes it.
class ChatPictureViewer : public QDialog
{
    Q_OBJECT
public:
    ChatPictureViewer(const QString &path, QWidget *parent = nullptr);

    qreal zoom() const { return m_zoom; }
    QPointF offset() const { return m_offset; }
    bool hasPicture() const { return !m_picture.isNull(); }
    void zoomBy(qreal factor, const QPointF &around);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRectF pictureRect() const;
    void clampOffset();

    QPixmap m_picture;
    qreal m_zoom = 1.0;
    QPointF m_offset;
    QPointF m_dragFrom;
    QToolButton *m_close;
};
