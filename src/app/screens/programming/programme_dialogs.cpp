/*
 * Builds the dialogs of the programming page: two questions answered by a button, and a form for a
 * worker's absence. The questions share one builder, which stacks heading, paragraphs and buttons
 * and ties each button to the result code the dialog closes with. The absence form keeps its
 * answer in its own fields instead, and the caller reads it through reason() and remark().
 */
#include "screens/programming/programme_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace programmeDialogs {

namespace {

// A card with a title, paragraphs and buttons that close it with their code,
// the last one filled.
OverlayDialog *question(QWidget *anchor, const QString &objectName, const QString &title,
                        const QList<QLabel *> &body,
                        const QList<std::tuple<QString, QString, int>> &buttons, int width)
{
    auto *dialog = new OverlayDialog(anchor);
    dialog->setObjectName(objectName);
    QVBoxLayout *layout = dialog->contentLayout();
    auto *heading = new QLabel(title, dialog->panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("headline"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    for (QLabel *label : body) {
        // The paragraphs arrive without a parent; from here the panel owns them and deletes them
        // with itself.
        label->setParent(dialog->panel());
        label->setWordWrap(true);
        // Taking the smaller of the two keeps the minimum from passing the maximum: a width of 520
        // gives 360 to 520, while a width of 300 would give exactly 300.
        label->setMinimumWidth(qMin(width, 360));
        label->setMaximumWidth(width);
        layout->addWidget(label);
    }
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (const auto &[text, name, code] : buttons) {
        // The last button is recognised by its object name, so the names within one dialog must
        // differ or two buttons would come out filled.
        const bool last = name == std::get<1>(buttons.last());
        QPushButton *button = ui::button(text, last ? QStringLiteral("filled")
                                                       : QStringLiteral("text"),
                                            name);
        row->addWidget(button);
        // A plain copy, because a structured binding cannot be captured by a lambda before C++20,
        // and because the button list is gone by the time of the click.
        const int answer = code;
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, answer] { dialog->done(answer); });
    }
    layout->addLayout(row);
    return dialog;
}

QLabel *paragraph(const QString &text, const QString &style = QString())
{
    auto *label = new QLabel(text);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

} // namespace

OverlayDialog *copyOffer(QWidget *anchor, const QString &referenceDay, const QString &day)
{
    return question(
        anchor, QStringLiteral("copyOfferDialog"), QStringLiteral("PROGRAMACIÓN ANTERIOR DISPONIBLE"),
        {paragraph(QStringLiteral("HAY PROGRAMACIÓN DEL %1. ¿DESEAS COPIARLA PARA %2?\n\n"
                                  "SE COPIARÁ LA PROGRAMACIÓN OPERATIVA COMO UNA NUEVA "
                                  "PROGRAMACIÓN DEL DÍA. LAS NOVEDADES DE AUSENCIA Y LAS "
                                  "ACTIVIDADES EXTRAORDINARIAS DEL DÍA ANTERIOR NO SE COPIAN.")
                       .arg(referenceDay, day))},
        {{QStringLiteral("CANCELAR"), QStringLiteral("copyCancel"), CopyCancelled},
         {QStringLiteral("NO COPIAR"), QStringLiteral("copyDecline"), CopyDeclined},
         {QStringLiteral("SÍ, COPIAR"), QStringLiteral("copyAccept"), CopyAccepted}},
        520);
}

OverlayDialog *modeChoice(QWidget *anchor, const QString &hoursText, bool workingDay)
{
    QList<QLabel *> body = {
        paragraph(QStringLiteral("HORARIO NORMAL PARA ESTA FECHA: ") + hoursText,
                  QStringLiteral("font-weight: 900;")),
        paragraph(QStringLiteral("PROGRAMACIÓN NORMAL mantiene el proceso habitual desde las OT y "
                                 "cuadrillas conformadas.")),
        paragraph(QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA permite formar un grupo temporal para "
                                 "emergencia, apoyo, domingo/festivo u otra situación. EL PERSONAL "
                                 "Y LOS VEHÍCULOS TOMADOS NO CAMBIAN DE CUADRILLA PERMANENTE."))};
    body.first()->setObjectName(QStringLiteral("modeHours"));
    // Appended after the other paragraphs, so the warning stands last, right above the buttons.
    if (!workingDay) {
        QLabel *warning = paragraph(
            QStringLiteral("ESTA FECHA ESTÁ MARCADA COMO NO LABORABLE EN CONFIGURACIÓN."),
            QStringLiteral("font-weight: 900; color: #9A5960;"));
        warning->setObjectName(QStringLiteral("modeNotWorking"));
        body.append(warning);
    }
    return question(anchor, QStringLiteral("modeChoiceDialog"),
                    QStringLiteral("TIPO DE PROGRAMACIÓN"), body,
                    {{QStringLiteral("CANCELAR"), QStringLiteral("modeCancel"), ModeCancelled},
                     {QStringLiteral("EXTRAORDINARIA"), QStringLiteral("modeExtraordinary"),
                      ModeExtraordinary},
                     {QStringLiteral("NORMAL"), QStringLiteral("modeNormal"), ModeNormal}},
                    620);
}

} // namespace programmeDialogs

// The list is built on the first call and shared afterwards. Its order is the order of the combo
// box, which starts on the first item.
const QStringList &ProgramAbsenceDialog::reasons()
{
    static const QStringList list = {QStringLiteral("PERMISO"), QStringLiteral("INCAPACIDAD"),
                                     QStringLiteral("DESCANSO"), QStringLiteral("CAPACITACIÓN"),
                                     QStringLiteral("SIN PROGRAMACIÓN")};
    return list;
}

ProgramAbsenceDialog::ProgramAbsenceDialog(QWidget *anchor, const QString &workerName)
    : FormDialog(anchor, QStringLiteral("NOVEDAD · ") + workerName, 500,
                 QStringLiteral("GUARDAR NOVEDAD"), QStringLiteral("absenceDialog"))
    , m_reason(new QComboBox)
    , m_remark(new QPlainTextEdit)
{
    m_reason->setObjectName(QStringLiteral("absenceReason"));
    m_reason->addItems(reasons());
    m_remark->setObjectName(QStringLiteral("absenceRemark"));
    m_remark->setFixedHeight(84);
    addField(QStringLiteral("MOTIVO"), m_reason);
    addField(QStringLiteral("OBSERVACIÓN OPCIONAL"), m_remark);
    // Typed text is kept in upper case.
    connect(m_remark, &QPlainTextEdit::textChanged, this, [this] {
        // Runs on each change of the text. Text already in upper case leaves at once, so the
        // cursor and the document are touched just when a letter really has to change.
        const QString text = m_remark->toPlainText();
        const QString upper = text.toUpper();
        if (text == upper)
            return;
        QTextCursor cursor = m_remark->textCursor();
        // Replacing the whole text sends the cursor back to the start, so its place is noted
        // first: after typing the "b" of "Ab" it is 2, and it is put back at 2 in "AB".
        const int position = cursor.position();
        // Without the block, setting the text would emit textChanged again from inside its own
        // handler.
        QSignalBlocker block(m_remark);
        m_remark->setPlainText(upper);
        cursor = m_remark->textCursor();
        // Upper case can change the length of a text ("ß" becomes "SS"), so the place is held
        // within the new text.
        cursor.setPosition(qMin(position, int(upper.size())));
        m_remark->setTextCursor(cursor);
    });
    // There is nothing to refuse: the combo box has an item chosen from the start and the remark
    // may be empty.
    onAccept = [] { return true; };
}

QString ProgramAbsenceDialog::reason() const
{
    return m_reason->currentText();
}

QString ProgramAbsenceDialog::remark() const
{
    return m_remark->toPlainText().trimmed();
}
