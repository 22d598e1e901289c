#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

class Row;

// The position fix of an evidence photo.
struct EvidenceLocation
{
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> locationAccuracy; // metres
    QString locationStatus = QStringLiteral("UNAVAILABLE");
    std::optional<QDateTime> locationRecordedAt; // in the zone it was written with

    // Both coordinates present, finite and within their ranges.
    bool available() const;
    // "GPS: <lat>, <lon> (±<m> m)" with five decimals, or "GPS: NO DISPONIBLE".
    QString label() const;
};

// The texts burnt into an evidence photo.
struct EvidenceStamp
{
    QString phase;
    std::optional<QDateTime> capturedAt; // local time
    QString orderLabel;
    QString activity;
    QString workLocation;
    EvidenceLocation location;

    // dd/MM/yy of the local capture date, or "FECHA NO REGISTRADA".
    QString dateLabel() const;
    // The five lines: date, GPS, order label, activity, work location.
    QStringList lines() const;
    EvidenceStamp withPhase(const QString &newPhase) const;
};

// An evidence photo of a work order, read from a work_order_evidence row joined
// with created_by_name, order_label, order_title and order_location.
struct WorkOrderEvidence
{
    QString id;
    QString workOrderId;
    QString filePath;
    QString originalFilePath; // null when none
    QString createdBy;
    QString createdByName;
    QString updatedAt;
    EvidenceStamp stamp;
    QString notes;        // null when none
    int quarterTurns = 0; // 0 to 3
    qint64 stampVersion = 0;

    // Raises TypeError when id, work_order_id, file_path, created_by or phase is
    // missing or not text; unparsable dates become absent.
    static WorkOrderEvidence fromRow(const Row &row);
};

// "ANTES", "DURANTE", "DESPUÉS"; any other code unchanged.
QString evidencePhaseLabel(const QString &code);

// Whether an incoming evidence row replaces the local row with the same id in a
// sync merge: a deletion prevails over a live copy; otherwise the later update
// time wins and equal times give `canonical`.
bool shouldMergeEvidence(const nlohmann::ordered_json &incoming,
                         const nlohmann::ordered_json &local, bool canonical);
bool shouldMergeEvidence(const Row &incoming, const Row &local, bool canonical);
