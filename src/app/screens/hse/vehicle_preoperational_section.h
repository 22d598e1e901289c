#pragma once

// "VEHÍCULO · PREOPERACIONAL" of a work order: the driver opens today's
// pre-operational record of each vehicle programmed to him, edits, closes or
// deletes his own records, and sees every record of the order. The embedding
// page calls refresh() on its tick; the card re-reads the store and redraws
// only when something changed, keeping the expanded rows and the scroll.

#include "data/sqlite.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class QLabel;
class QVBoxLayout;

class VehiclePreoperationalSection : public QFrame
{
    Q_OBJECT
public:
    explicit VehiclePreoperationalSection(const QString &workOrderId, QWidget *parent = nullptr);

    // Re-reads the day's vehicles, the order's records and the signed-in user
    // (a query per list and one user check); redraws when any of it changed.
    void refresh();

    const QString &workOrderId() const { return m_workOrderId; }

    // --- What is on screen --------------------------------------------------
    // The block of an assigned vehicle, by vehicle id (null when not shown).
    QWidget *vehicleBlock(const QString &vehicleId) const;
    // The row of a record, by record id (null when not listed).
    QWidget *recordRow(const QString &recordId) const;
    bool isExpanded(const QString &recordId) const { return m_expanded.contains(recordId); }
    void setExpanded(const QString &recordId, bool expanded);
    // How many times the card was drawn (a refresh with nothing changed draws nothing).
    int drawCount() const { return m_draws; }
    // How many times the store was read.
    int readCount() const { return m_reads; }

    static inline const QString kTitle = QStringLiteral("VEHÍCULO · PREOPERACIONAL");
    static inline const QString kExplanation = QStringLiteral(
        "EL PREOPERACIONAL SE ABRE CON KM INICIAL Y SE CIERRA AL FINAL DE LA JORNADA CON KM FINAL. "
        "MIENTRAS ESTÉ ABIERTO SOLO QUIEN LO CREÓ PUEDE MODIFICARLO.");
    static inline const QString kNoVehicle =
        QStringLiteral("NO TIENES UN VEHÍCULO ASIGNADO EN LA PROGRAMACIÓN PUBLICADA DE HOY.");
    static inline const QString kNoRecords = QStringLiteral("AÚN NO HAY PREOPERACIONALES REGISTRADOS.");
    static inline const QString kOwnerOnly =
        QStringLiteral("REGISTRO ABIERTO · SOLO QUIEN LO CREÓ PUEDE MODIFICARLO O CERRARLO.");
    static inline const QString kNotAssociated =
        QStringLiteral("HSE DEBE ASOCIAR EL PREOPERACIONAL DE VEHÍCULO ANTES DE REALIZARLO.");

private:
    // What one drawing shows.
    struct Reading
    {
        QString today;
        QString actorId; // the signed-in user while active, else empty
        QList<Row> vehicles;
        QHash<QString, bool> associated; // by vehicle id
        QList<Row> records;
        bool operator==(const Reading &other) const;
    };

    Reading read();
    void draw();
    void redraw();
    QWidget *makeVehicleBlock(const Row &vehicle);
    QWidget *makeRecordRow(const Row &record);
    QWidget *makeRecordDetail(const Row &record);
    bool canEdit(const Row &record) const;
    bool canClose(const Row &record) const;
    Row vehicleForRecord(const Row &record) const;
    Row withVehicle(const Row &record);

    void create(const Row &vehicle);
    void edit(const Row &record, const Row &vehicle);
    void close(const Row &record);
    void remove(const Row &record);
    void view(const Row &record);
    void changed();
    void showError(const std::exception &error);

    QString m_workOrderId;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_body = nullptr;
    Reading m_shown;
    bool m_drawn = false;
    quint64 m_readAtWrites = 0;
    QString m_readForUser;
    QString m_readError;
    QSet<QString> m_expanded;
    // A drawn record row and the record and user it was drawn for.
    struct ShownRow
    {
        QStringList columns;
        QVariantList values;
        QString actorId;
        QWidget *widget = nullptr;
    };
    QHash<QString, ShownRow> m_rows; // by record id
    QHash<QString, QWidget *> m_vehicleBlocks;
    // Vehicle blocks and empty-list texts, drawn anew every time.
    QList<QWidget *> m_transient;
    int m_draws = 0;
    int m_reads = 0;
};
