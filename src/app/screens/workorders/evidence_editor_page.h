#pragma once

#include "models/work_order.h"
#include "models/work_order_evidence.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolButton;
class EvidencePhotoImage;
class ZoomView;

// Re-stamps an evidence photo: loads its unstamped original, turns it by
// quarter turns, changes its phase and notes, shows the stamped result as it
// will be stored and saves it over the evidence row. The capture data of the
// stamp (date, position, order) are never edited. On this platform no photo is
// taken: opened without an evidence it only says so. `saved()` tells the
// opener whether to reload.
class EvidenceEditorPage : public QWidget
{
    Q_OBJECT
public:
    EvidenceEditorPage(const WorkOrder &order, const QString &phase,
                       const std::optional<WorkOrderEvidence> &photo, QWidget *parent = nullptr);

    bool saved() const { return m_saved; }
    bool isBusy() const { return m_busy; }
    bool isRendering() const { return m_rendering; }
    // Neither loading, rendering nor saving, and an image rendered.
    bool isReady() const { return !m_busy && !m_rendering && !m_rendered.isEmpty(); }
    int quarterTurns() const { return m_turns; }
    QString phase() const { return m_stamp ? m_stamp->phase : m_phase; }
    QString originalPath() const { return m_originalPath; }
    const QByteArray &rendered() const { return m_rendered; }
    QString error() const { return m_error; }
    QString status() const { return m_status; }

    QCoro::Task<> loadOriginal();
    // +1 turns right, -1 left, modulo 4; renders again.
    QCoro::Task<> turn(int delta);
    QCoro::Task<> setPhase(const QString &phase);
    QCoro::Task<> save();

    // The file a photo is stamped from: its original, or its own file when it
    // was stored unstamped; empty when neither.
    static QString sourceOf(const WorkOrderEvidence &photo);

private:
    void start();
    void capture();
    QCoro::Task<> render();
    void refresh();
    void setError(const QString &error);

    WorkOrder m_order;
    QString m_phase;
    std::optional<WorkOrderEvidence> m_photo;
    std::optional<EvidenceStamp> m_stamp;
    QString m_originalPath;
    QByteArray m_rendered;
    QString m_error;
    QString m_status;
    int m_turns = 0;
    bool m_busy = false;
    bool m_rendering = false;
    bool m_saved = false;

    QToolButton *m_saveIcon = nullptr;
    QWidget *m_preview = nullptr;
    QStackedLayout *m_previewStack = nullptr;
    EvidencePhotoImage *m_image = nullptr;
    ZoomView *m_zoom = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_left = nullptr;
    QPushButton *m_right = nullptr;
    QPushButton *m_loadOriginal = nullptr;
    QComboBox *m_phaseList = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QPushButton *m_saveButton = nullptr;
};
