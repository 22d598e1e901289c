#include "widgets/evidence_photo_image.h"

#include "data/local_database.h"
#include "sync/files/file_archive.h"
#include "widgets/icons.h"

#include <QImageReader>
#include <QPainter>

namespace {
const QColor kGround(0x15, 0x20, 0x2B);
}

EvidencePhotoImage::EvidencePhotoImage(const QString &reference, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_image(load(reference, compact ? 480 : 0))
{
    setObjectName(QStringLiteral("evidencePhotoImage"));
    setMinimumSize(60, 60);
}

QImage EvidencePhotoImage::load(const QString &reference, int width)
{
    // Only files inside the archive are opened; anything else waits for the sync.
    if (reference.trimmed().isEmpty() || isSyncFileMarker(reference) || !isInsideArchive(reference))
        return QImage();
    const QString file = archivedFilePath(reference);
    if (file.isEmpty())
        return QImage();
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (width > 0 && size.isValid() && size.width() > width)
        reader.setScaledSize(QSize(width, qMax(1, size.height() * width / size.width())));
    return reader.read();
}

void EvidencePhotoImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kGround);
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, m_image);
        return;
    }
    constexpr int kIcon = 32;
    const QRect above = rect().adjusted(0, 0, 0, -28);
    painter.drawPixmap(above.center().x() - kIcon / 2 + 1, above.center().y() - kIcon / 2 + 1,
                       icons::pixmap(QStringLiteral("cloud_download"), kIcon,
                                     QColor(255, 255, 255, 178), devicePixelRatioF()));
    painter.setPen(Qt::white);
    QFont text = font();
    text.setBold(true);
    painter.setFont(text);
    painter.drawText(rect().adjusted(8, 40, -8, 0), Qt::AlignCenter | Qt::TextWordWrap,
                     QStringLiteral("FOTO PENDIENTE DE SINCRONIZACIÓN"));
}
