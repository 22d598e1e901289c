#include "widgets/digital_signature.h"

#include "models/drawn_signature.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/wrapped_check_box.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

SignatureStrokes strokesFromJson(const nlohmann::ordered_json &value)
{
    SignatureStrokes strokes;
    if (!value.is_array())
        return strokes;
    for (const auto &entry : value) {
        if (!entry.is_array() || entry.empty())
            continue;
        SignatureStroke stroke;
        for (const auto &point : entry) {
            if (!point.is_array() || point.size() != 2 || !point[0].is_number() ||
                !point[1].is_number())
                continue;
            stroke.append(QPointF(point[0].get<double>(), point[1].get<double>()));
        }
        if (!stroke.isEmpty())
            strokes.append(stroke);
    }
    return strokes;
}

} // namespace

nlohmann::ordered_json signatureToJson(const SignatureStrokes &strokes)
{
    nlohmann::ordered_json value = nlohmann::ordered_json::array();
    for (const SignatureStroke &stroke : strokes) {
        nlohmann::ordered_json points = nlohmann::ordered_json::array();
        for (const QPointF &point : stroke)
            points.push_back(nlohmann::ordered_json::array({point.x(), point.y()}));
        value.push_back(std::move(points));
    }
    return value;
}

QString encodeSignature(const SignatureStrokes &strokes)
{
    return QString::fromStdString(signatureToJson(strokes).dump());
}

// --- SignaturePainter ---

SignaturePainter::SignaturePainter(const SignatureStrokes &strokes)
    : m_strokes(strokes)
{}

SignaturePainter::SignaturePainter(const nlohmann::ordered_json &strokes)
    : m_strokes(strokesFromJson(strokes))
{}

void SignaturePainter::paint(QPainter &painter, const QSizeF &size) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kInk, kStrokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    for (const SignatureStroke &stroke : m_strokes) {
        if (stroke.isEmpty())
            continue;
        QPainterPath path;
        path.moveTo(stroke.first().x() * size.width(), stroke.first().y() * size.height());
        for (qsizetype i = 1; i < stroke.size(); ++i)
            path.lineTo(stroke.at(i).x() * size.width(), stroke.at(i).y() * size.height());
        painter.drawPath(path);
    }
    painter.restore();
}

// --- SignaturePad ---

SignaturePad::SignaturePad(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("signaturePad"));
    setAccessibleName(QStringLiteral("RECUADRO DE FIRMA"));
    setCursor(Qt::CrossCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumSize(220, 100);
}

void SignaturePad::clear()
{
    m_strokes.clear();
    m_pressedAt.reset();
    m_dragging = false;
    update();
    emit changed();
}

int SignaturePad::heightForWidth(int width) const
{
    return qRound(width / kAspectRatio);
}

QSize SignaturePad::sizeHint() const
{
    return QSize(620, heightForWidth(620));
}

QPointF SignaturePad::normalised(const QPointF &position) const
{
    const qreal w = qMax(1, width());
    const qreal h = qMax(1, height());
    return QPointF(qBound(0.0, position.x() / w, 1.0), qBound(0.0, position.y() / h, 1.0));
}

void SignaturePad::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(frame, Qt::white);
    painter.save();
    painter.setClipPath(frame);
    SignaturePainter(m_strokes).paint(painter, size());
    painter.restore();
    painter.setPen(QPen(QColor(0x7A, 0x9C, 0xB8), 1));
    painter.drawPath(frame);
}

void SignaturePad::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressedAt = event->position();
        m_dragging = false;
    }
    event->accept();
}

void SignaturePad::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    if (!m_dragging) {
        if (!m_pressedAt)
            return;
        // The drag begins: a new stroke holding its start position.
        m_strokes.append(SignatureStroke{normalised(*m_pressedAt)});
        m_pressedAt.reset();
        m_dragging = true;
    }
    if (m_strokes.isEmpty())
        return;
    m_strokes.last().append(normalised(event->position()));
    update();
    emit changed();
}

void SignaturePad::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressedAt.reset();
        m_dragging = false;
    }
    event->accept();
}

// --- DigitalSignatureDialog ---

namespace {

// A scroll area that asks for its content's full width (a plain one caps its
// wish at a few dozen characters), so the card takes the pad's width when the
// window has room and a narrower pad (its height follows its width) when it
// has not: nothing is ever cut at the right edge.
class ContentWideScrollArea : public QScrollArea
{
public:
    QSize sizeHint() const override
    {
        QSize hint = QScrollArea::sizeHint();
        if (const QWidget *content = widget())
            hint.setWidth(content->sizeHint().width() + 2 * frameWidth() +
                          verticalScrollBar()->sizeHint().width());
        return hint;
    }
};

} // namespace

DigitalSignatureDialog::DigitalSignatureDialog(const QString &signer, const QString &detail,
                                               const QString &title,
                                               const QString &confirmationText, QWidget *parent)
    : OverlayDialog(parent)
    , m_pad(new SignaturePad)
    , m_errorLabel(new QLabel)
{
    setObjectName(QStringLiteral("digitalSignatureDialog"));
    setWindowTitle(title);
    // Tapping outside does not close the pad; "CANCELAR" does.
    setDismissible(false);

    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("signatureTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 800; color: %1;")
                               .arg(theme::onSurface.name()));

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("signatureContent"));
    content->setMaximumWidth(620);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *signerLabel = new QLabel(signer);
    signerLabel->setObjectName(QStringLiteral("signatureSigner"));
    signerLabel->setTextFormat(Qt::PlainText);
    signerLabel->setWordWrap(true);
    signerLabel->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 15px;"));
    auto *detailLabel = new QLabel(detail);
    detailLabel->setObjectName(QStringLiteral("signatureDetail"));
    detailLabel->setTextFormat(Qt::PlainText);
    detailLabel->setWordWrap(true);
    auto *instruction = new QLabel(QStringLiteral("DIBUJA TU FIRMA EN EL RECUADRO"));
    instruction->setObjectName(QStringLiteral("signatureInstruction"));
    instruction->setStyleSheet(QStringLiteral("font-weight: 600;"));

    auto *clear = new QPushButton(icons::icon(QStringLiteral("close"), theme::primary),
                                  QStringLiteral("LIMPIAR FIRMA"));
    clear->setObjectName(QStringLiteral("signatureClearButton"));
    clear->setProperty("variant", QStringLiteral("text"));
    clear->setAutoDefault(false);
    // The sentence wraps beside its box at any width.
    auto *confirmation = new WrappedCheckBox(confirmationText, QStringLiteral("signatureConfirmation"));
    m_confirmation = confirmation->box();
    m_errorLabel->setObjectName(QStringLiteral("signatureError"));
    m_errorLabel->setProperty("role", QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();

    column->addWidget(signerLabel);
    column->addWidget(detailLabel);
    column->addWidget(instruction);
    column->addWidget(m_pad);
    column->addWidget(clear, 0, Qt::AlignLeft);
    column->addWidget(confirmation);
    column->addWidget(m_errorLabel);

    auto *scroll = new ContentWideScrollArea;
    scroll->setObjectName(QStringLiteral("signatureScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);

    auto *cancel = new QPushButton(QStringLiteral("CANCELAR"));
    cancel->setObjectName(QStringLiteral("signatureCancelButton"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    auto *saveButton = new QPushButton(QStringLiteral("GUARDAR FIRMA"));
    saveButton->setObjectName(QStringLiteral("signatureSaveButton"));
    saveButton->setProperty("variant", QStringLiteral("filled"));
    saveButton->setAutoDefault(false);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(saveButton);

    QVBoxLayout *layout = contentLayout();
    layout->addWidget(heading);
    layout->addWidget(scroll, 1);
    layout->addLayout(actions);
    scroll->setMinimumHeight(qMin(content->sizeHint().height(), 560));

    connect(clear, &QPushButton::clicked, this, &DigitalSignatureDialog::clearSignature);
    connect(m_confirmation, &QCheckBox::toggled, this, [this](bool on) { m_confirmed = on; });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &DigitalSignatureDialog::save);
}

const SignatureStrokes &DigitalSignatureDialog::strokes() const
{
    return m_pad->strokes();
}

void DigitalSignatureDialog::clearSignature()
{
    m_pad->clear();
    m_confirmation->setChecked(false);
    m_confirmed = false;
}

void DigitalSignatureDialog::save()
{
    if (m_confirmed && validSignature(signatureToJson(m_pad->strokes()))) {
        accept();
        return;
    }
    // One message for a missing tick and for an unacceptable drawing; it stays
    // until the dialog closes.
    m_error = kRefusal;
    m_errorLabel->setText(m_error);
    m_errorLabel->show();
}

std::optional<SignatureStrokes> DigitalSignatureDialog::sign(QWidget *parent, const QString &signer,
                                                             const QString &detail,
                                                             const QString &title,
                                                             const QString &confirmationText)
{
    DigitalSignatureDialog dialog(signer, detail, title, confirmationText, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.strokes();
}
