#pragma once

#include "data/hse/hse_store.h"
#include "data/sqlite.h"
#include "models/app_user.h"
#include "widgets/digital_signature.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class ScrollBatches;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

// "PREOPERACIONALES" of HSE coordination: the tab "REVISIÓN" lists the vehicle
// pre-operationals of the user's branch (view, HSE signature, observations,
// weekly PDF); the tab "ASOCIAR PREOPERACIONAL" lists the branch's vehicles and
// equipment and associates the vehicle format. Each list is one query per
// rebuild, with the review right read once for the whole list; the review
// list's first reading runs on a worker with a store of its own while the
// window goes on answering, and the asset list is read when its tab is shown.
class HsePreoperationalsPage : public QWidget
{
    Q_OBJECT
public:
    // Draws a signature; nothing when cancelled.
    using SignatureSource = std::function<std::optional<SignatureStrokes>(
        QWidget *parent, const QString &signer, const QString &detail, const QString &title,
        const QString &confirmation)>;
    // Builds and saves the weekly PDF of a record's vehicle and week, then calls
    // done(saved, error) on this thread: saved false with an empty error when
    // the person cancelled the save dialog.
    using WeekPdfExporter = std::function<void(
        QWidget *parent, const QString &dayDate, const QString &vehicleId,
        std::function<void(bool saved, const QString &error)> done)>;

    explicit HsePreoperationalsPage(const AppUser &user, QWidget *parent = nullptr);

    void setSignatureSource(SignatureSource source) { m_signatureSource = std::move(source); }
    void setWeekPdfExporter(WeekPdfExporter exporter) { m_exporter = std::move(exporter); }

    void rebuild();
    // Whether the review list's first reading is still under way (a rebuild
    // before it ends reads at once and drops it).
    bool isLoading() const { return m_loading; }

    // Derived texts of a review row.
    static QString vehicleLabel(const Row &row);
    // "OT 4500", or "<internal code> · OT PENDIENTE" for an order without number.
    static QString workOrderLabel(const Row &row);
    static QString statusText(const Row &row);
    // A list row carries hse_signed and hse_note_count; a whole record, the JSON columns.
    static bool signedByHse(const Row &row);
    static int observationCount(const Row &row);

    QTabWidget *tabs() const { return m_tabs; }
    QLineEdit *reviewSearch() const { return m_reviewSearch; }
    QLineEdit *assetSearch() const { return m_assetSearch; }
    const QList<VehiclePreoperationalReviewItem> &reviewItems() const { return m_reviewItems; }
    const QList<Row> &assetRows() const { return m_assetRows; }
    // Cards are built a batch at a time: the first with the list, the next
    // as the list is scrolled (the asset list's once its tab is shown).
    static constexpr int kReviewCardBatch = 8;
    static constexpr int kAssetCardBatch = 12;
    int reviewCardCount() const;
    // The card of a record or an asset, by id (null when not listed or not built yet).
    QWidget *reviewCard(const QString &recordId) const;
    QWidget *assetCard(const QString &assetId) const;
    bool exporting() const { return m_exporting; }
    int readCount() const { return m_reads; }

private:
    void rebuildReview();
    void startReviewRead();
    void showReview(QList<VehiclePreoperationalReviewItem> items, bool canReview);
    void rebuildAssets();
    bool assetsShown() const;
    QWidget *makeReviewCard(const VehiclePreoperationalReviewItem &item, bool canReview);
    QWidget *makeAssetCard(const Row &row);
    void sign(const Row &row);
    void observe(const Row &row);
    void exportWeek(const Row &row);
    void view(const Row &row);
    void associate(const Row &row, bool add);
    void showFormatPreview();
    void showError(const std::exception &error);
    void changedAndSync();

    AppUser m_user;
    QTabWidget *m_tabs;
    QLineEdit *m_reviewSearch;
    QLineEdit *m_assetSearch;
    QVBoxLayout *m_reviewList;
    QScrollArea *m_reviewScroll;
    ScrollBatches *m_reviewBatches;
    QWidget *m_assetTab;
    QVBoxLayout *m_assetList;
    ScrollBatches *m_assetBatches;
    QList<VehiclePreoperationalReviewItem> m_reviewItems;
    bool m_canReview = false;
    int m_reviewGeneration = 0;
    bool m_loading = false;
    QList<Row> m_assetRows;
    bool m_assetsStale = false;
    bool m_exporting = false;
    int m_reads = 0;
    SignatureSource m_signatureSource;
    WeekPdfExporter m_exporter;
};
