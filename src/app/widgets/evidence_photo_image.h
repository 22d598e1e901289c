#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

// An evidence photo drawn from its file on a dark ground, scaled to fit
// without cropping; while the file is not here (a sync marker, a missing or
// undecodable file, or a path outside the file archive) a placeholder with
// "FOTO PENDIENTE DE SINCRONIZACIÓN". Compact images (grid tiles) are decoded
// at 480 px wide.
class EvidencePhotoImage : public QWidget
{
    Q_OBJECT
public:
    EvidencePhotoImage(const QString &reference, bool compact, QWidget *parent = nullptr);

    bool isPlaceholder() const { return m_image.isNull(); }
    // Shows an image made here (a stamp not saved yet) in place of the file's.
    void setImage(const QImage &image)
    {
        m_image = image;
        update();
    }
    const QImage &image() const { return m_image; }

    // The decoded image of an archived file, or a null image for anything that
    // cannot be shown. `width` > 0 decodes at that width.
    static QImage load(const QString &reference, int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};
