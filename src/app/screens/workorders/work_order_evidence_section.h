#pragma once

#include "models/app_user.h"
#include "models/work_order.h"
#include "models/work_order_evidence.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <QPointF>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class EvidencePhotoImage;

// The evidence photos of one work order: a heading with the count and a sync
// button, a phase filter, a grid of tiles (one to three columns by width) and,
// per tile, view and remove. It re-reads the store every 2 seconds and redraws
// only when the list of ids, times and files changed.
class WorkOrderEvidenceSection : public QFrame
{
    Q_OBJECT
public:
    struct Options
    {
        bool canAdd = false;
        bool readOnly = false;
        bool showAll = false;
        QString dayDate; // only that day's photos when set
        bool undated = false; // only photos without a stored day (see dayHeading)
        QString title;   // "EVIDENCIAS" when empty
    };

    WorkOrderEvidenceSection(const WorkOrder &order, const AppUser &user, const Options &options,
                             QWidget *parent = nullptr);

    // Re-reads; redraws when the list changed. Failures are shown in the section.
    void load();
    void setFilter(const QString &phase);
    QString filter() const { return m_filter; }
    const QList<WorkOrderEvidence> &photos() const { return m_photos; }
    int columns() const { return m_columns; }
    int tileCount() const { return m_tiles; }
    int buildCount() const { return m_builds; }

    void openViewer(const QString &evidenceId);
    // One sync attempt (downloading pending photos), then the list read again.
    QCoro::Task<> syncPhotos();
    // Pushes the re-stamping page; the section reads again after a save.
    void openEditor(const WorkOrderEvidence &photo);
    void askRemove(const WorkOrderEvidence &photo);
    void openAll();
    // The page "VER TODAS LAS FOTOS" opens: every photo of the order, with the
    // rights of the section it was opened from.
    static QWidget *allPhotosPage(const WorkOrder &order, const AppUser &user, const Options &options);

    // Columns of the grid for an available width.
    static int columnsFor(int width);
    // The heading a photo is listed under when photos go by day: its stored
    // day (`day_date`, the day its section lists it by), or "SIN FECHA" when
    // the stored day is shorter than a date.
    static QString dayHeading(const QString &dayDate);
    static const QString kNoDay;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    QWidget *tile(const WorkOrderEvidence &photo);

    WorkOrder m_order;
    AppUser m_user;
    Options m_options;
    QList<WorkOrderEvidence> m_photos;
    QString m_filter;
    QString m_signature;
    bool m_loaded = false;
    quint64 m_seenWrites = 0;
    bool m_syncing = false;
    int m_columns = 1;
    int m_tiles = 0;
    int m_builds = 0;
    QTimer *m_timer = nullptr;
    QLabel *m_heading = nullptr;
    QToolButton *m_sync = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
};

// One evidence photo large, zoomable from 1 to 6 times and movable, with its
// author and notes. Re-read every 2 seconds; a photo removed meanwhile turns
// the page into "ESTA EVIDENCIA YA NO ESTÁ DISPONIBLE.".
class EvidenceViewerPage : public QWidget
{
    Q_OBJECT
public:
    EvidenceViewerPage(const WorkOrder &order, const QString &evidenceId, bool mayEdit,
                       QWidget *parent = nullptr);

    void refresh();
    void openEditor();
    // One sync attempt, then the photo read again.
    QCoro::Task<> syncPhoto();
    bool isGone() const { return m_gone; }
    double zoom() const;
    void setZoom(double zoom);

private:
    WorkOrder m_order;
    QString m_evidenceId;
    bool m_mayEdit = false;
    bool m_gone = false;
    WorkOrderEvidence m_photo;
    QToolButton *m_edit = nullptr;
    QString m_signature;
    QTimer *m_timer = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    class ZoomView *m_view = nullptr;
};

// A picture that can be zoomed (wheel, 1 to 6 times) and dragged.
class ZoomView : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomView(EvidencePhotoImage *image, QWidget *parent = nullptr);
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    // The largest zoom the wheel reaches (6 unless set).
    void setMaximumZoom(double zoom) { m_maxZoom = zoom; }
    QPointF offset() const { return m_offset; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void place();

    EvidencePhotoImage *m_image;
    double m_zoom = 1.0;
    double m_maxZoom = 6.0;
    QPointF m_offset;
    QPointF m_lastPress;
};
