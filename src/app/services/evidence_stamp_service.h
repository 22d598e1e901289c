#pragma once

#include "models/work_order_evidence.h"

#include <QByteArray>
#include <QFuture>
#include <QRectF>
#include <QSize>
#include <QString>

// Burns the evidence label into a photo: scales it to at most 1600 pixels on
// its longest side (never enlarging, decoding at the reduced size), turns it
// by quarter turns, writes the five label lines in white with a soft shadow in
// the bottom-right corner and the phase badge on a white box in the
// bottom-left corner, and returns PNG bytes. Runs on a worker thread.
class EvidenceStampService
{
public:
    // Photos above this many pixels are refused before any decoding.
    static constexpr qint64 kMaxSourcePixels = 120'000'000;
    static constexpr int kMaxSide = 1600;

    // Where the stamp goes on an output of a given size; all figures in
    // pixels, derived from the short side S.
    struct Layout
    {
        double shortSide = 0;     // S
        double margin = 0;        // 0.018 S
        double labelFontSize = 0; // 0.036 S, then shrunk by 0.9 while too tall
        double labelMaxWidth = 0; // 0.76 Wc - m
        double badgeFontSize = 0; // 0.031 S
        double badgePadding = 0;  // 0.012 S
        int shrinkSteps = 0;
        QRectF labelBox; // the laid-out label
        QRectF badgeBox; // the white box behind the phase
    };

    static QFuture<QByteArray> render(const QByteArray &bytes, const EvidenceStamp &stamp,
                                      int quarterTurns);
    // Reads the file on the worker; a missing file fails with FormatError.
    static QFuture<QByteArray> renderFile(const QString &path, const EvidenceStamp &stamp,
                                          int quarterTurns);

    // The same work, on the calling thread. Raises FormatError for bytes that
    // are not a readable image, RuleError for a photo that is too large and
    // "No se pudo generar la foto rotulada." when no PNG comes out.
    static QByteArray renderNow(const QByteArray &bytes, const EvidenceStamp &stamp,
                                int quarterTurns);

    // The decode size of a photo: scale min(1, 1600 / longest side), each side
    // rounded half away from zero and at least 1.
    static QSize scaledSize(const QSize &source);
    // The stamp's placement on an output of that size.
    static Layout layoutFor(const QSize &output, const EvidenceStamp &stamp);
};
