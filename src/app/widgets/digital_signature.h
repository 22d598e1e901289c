#pragma once

#include "widgets/overlay_dialog.h"
#include <QColor>

#include <QList>
#include <QPointF>
#include <QSizeF>

#include <nlohmann/json.hpp>

#include <optional>

class QCheckBox;
class QLabel;
class QPainter;

// A drawn signature: strokes in the order drawn, each the points of one
// continuous drag, every point as fractions (0..1) of the pad's width and height
// measured from its top-left corner.
using SignatureStroke = QList<QPointF>;
using SignatureStrokes = QList<SignatureStroke>;

// The stored form: [[[x,y],...],...] as numbers.
nlohmann::ordered_json signatureToJson(const SignatureStrokes &strokes);
// Compact JSON text of the strokes, each number as the shortest decimal that
// reads back to the same value (whole values as 0.0 and 1.0).
QString encodeSignature(const SignatureStrokes &strokes);

// Draws strokes into an area: dark navy, 2.2 px wide whatever the area's size,
// round caps and joins, each point placed at (x × width, y × height). Stored
// values are accepted as they come: entries that are not lists, empty strokes
// and points that are not two numbers are skipped.
class SignaturePainter
{
public:
    explicit SignaturePainter(const SignatureStrokes &strokes);
    explicit SignaturePainter(const nlohmann::ordered_json &strokes);

    void paint(QPainter &painter, const QSizeF &size) const;
    // Strokes change in place while drawing, so the pad always repaints.
    bool shouldRepaint(const SignaturePainter &) const { return true; }

    static inline const QColor kInk{0x15, 0x2D, 0x46};
    static constexpr qreal kStrokeWidth = 2.2;

private:
    SignatureStrokes m_strokes;
};

// The white drawing area, 2.2 times as wide as it is tall. A drag adds one
// stroke that starts where the drag began; positions outside the pad land on its
// edge. No smoothing and no limit while drawing.
class SignaturePad : public QWidget
{
    Q_OBJECT
public:
    explicit SignaturePad(QWidget *parent = nullptr);

    const SignatureStrokes &strokes() const { return m_strokes; }
    void clear();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    static constexpr qreal kAspectRatio = 2.2;

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointF normalised(const QPointF &position) const;

    SignatureStrokes m_strokes;
    std::optional<QPointF> m_pressedAt; // a press that has not moved yet
    bool m_dragging = false;
};

// The modal signature pad: who signs and what, the pad, "LIMPIAR FIRMA", the
// confirmation box and "CANCELAR" / "GUARDAR FIRMA". It closes with the strokes
// only when the box is ticked and validSignature accepts them.
class DigitalSignatureDialog : public OverlayDialog
{
    Q_OBJECT
public:
    DigitalSignatureDialog(const QString &signer, const QString &detail, const QString &title,
                           const QString &confirmationText, QWidget *parent = nullptr);

    // Opens the pad and waits: the strokes when saved, nothing when cancelled.
    static std::optional<SignatureStrokes> sign(QWidget *parent, const QString &signer,
                                                const QString &detail, const QString &title,
                                                const QString &confirmationText);

    const SignatureStrokes &strokes() const;
    bool confirmed() const { return m_confirmed; }
    // The message under the pad; null while none is shown.
    QString error() const { return m_error; }
    SignaturePad *pad() const { return m_pad; }

    static inline const QString kRefusal =
        QStringLiteral("DIBUJA TU FIRMA Y CONFIRMA QUE REVISASTE LOS DATOS.");

public slots:
    void clearSignature();
    void save();

private:
    SignaturePad *m_pad;
    QCheckBox *m_confirmation;
    QLabel *m_errorLabel;
    bool m_confirmed = false;
    QString m_error;
};
