/*
 * Shows one card for each PDF picked for a bulk import and lets the user tick the ones to process.
 * The constructor copies the items, ticks the new ones, builds a card with a check box for each,
 * and ends with the cancel and process buttons. The ticked positions are the shared state: each
 * toggle changes that list, and updateButton() then brings the process button in line with it.
 * Nothing is imported here; the result is ticked(), whose positions are indexes into the list
 * passed to the constructor.
 */
#include "screens/workorders/work_order_import_review_dialog.h"

#include "models/display_format.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Only CORRECTIVE and SUPPORT are matched, in exactly that case; an empty or unknown type falls
// through to the preventive label.
QString typeLabel(const QString &type)
{
    if (type == QLatin1String("CORRECTIVE"))
        return QStringLiteral("MANTENIMIENTO CORRECTIVO");
    if (type == QLatin1String("SUPPORT"))
        return QStringLiteral("APOYO");
    return QStringLiteral("MANTENIMIENTO PREVENTIVO");
}

QLabel *line(const QString &text, const QString &style, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

} // namespace

WorkOrderImportReviewDialog::WorkOrderImportReviewDialog(QWidget *anchor, const QList<PdfImportItem> &items)
    : OverlayDialog(anchor)
    , m_items(items)
{
    setObjectName(QStringLiteral("importReviewDialog"));
    setDismissible(false);
    // Must run before the cards are built, since each check box takes its first state from this
    // list. With items new, existing, new, it starts as 0, 2.
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).isNew())
            m_ticked.append(i);
    }
    QVBoxLayout *layout = contentLayout();
    auto *title = new QLabel(QStringLiteral("REVISAR CARGUE DE OT"), panel());
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setProperty("role", QStringLiteral("headline"));
    layout->addWidget(title);
    setContentWidth(850);
    m_summary = line(summary(), QStringLiteral("font-weight: 800;"), QStringLiteral("reviewSummary"), panel());
    layout->addWidget(m_summary);

    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (int i = 0; i < m_items.size(); ++i) {
        const PdfImportItem &item = m_items.at(i);
        auto *card = new QFrame(list);
        card->setObjectName(QStringLiteral("reviewItem"));
        card->setProperty("position", i);
        // Validity is tested first: an item can carry both an error and an existing order, and it
        // must then look like an error. The tone property below makes the same tests in the same
        // order, so the two must change together.
        const QString background = !item.isValid()  ? QStringLiteral("#FDECEA")
                                   : item.existing ? QStringLiteral("#FFF4DC")
                                                   : QStringLiteral("#FFFFFF");
        card->setProperty("tone", !item.isValid() ? QStringLiteral("error")
                                  : item.existing ? QStringLiteral("existing")
                                                  : QStringLiteral("new"));
        // The selector names the card because QLabel derives from QFrame: a plain QFrame rule
        // would also draw the border around the labels inside.
        card->setStyleSheet(QStringLiteral("QFrame#reviewItem { background: %1; border: 1px solid #D5E3EF; "
                                           "border-radius: 10px; }")
                                .arg(background));
        auto *row = new QHBoxLayout(card);
        auto *check = new QCheckBox(card);
        check->setObjectName(QStringLiteral("reviewCheck"));
        // Set before the signal is connected: the handler calls updateButton(), and m_process is
        // still null while the cards are being built.
        check->setChecked(m_ticked.contains(i));
        check->setEnabled(item.isValid());
        // Removing before adding keeps a position in the list at most once. Ticking again moves it
        // to the end: 0, 1, 2 becomes 0, 2 when 1 is unticked, and 0, 2, 1 when it is ticked
        // again.
        connect(check, &QCheckBox::toggled, this, [this, i](bool on) {
            m_ticked.removeAll(i);
            if (on)
                m_ticked.append(i);
            updateButton();
        });
        row->addWidget(check, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(line(item.fileName.toUpper(), QStringLiteral("font-weight: 800;"),
                              QStringLiteral("reviewFileName"), card));
        if (!item.isValid()) {
            texts->addWidget(line(item.error, QStringLiteral("color: %1; font-weight: 800;").arg(theme::error.name()),
                                  QStringLiteral("reviewError"), card));
        } else {
            // parsed may be dereferenced only in this branch, where isValid() has shown that it
            // holds a value. That test also needs error to be null: an empty but non-null string
            // sends the item to the error branch.
            const WorkOrderPdfDraft &draft = *item.parsed;
            // Trimming serves only the test for a blank number; any other number is shown just as
            // the draft holds it.
            const QString number = draft.officialNumber.trimmed().isEmpty()
                                       ? QStringLiteral("SIN NÚMERO")
                                       : QStringLiteral("OT ") + draft.officialNumber;
            texts->addWidget(line(number + QStringLiteral(" · ") + draft.title, QString(),
                                  QStringLiteral("reviewOrder"), card));
            texts->addWidget(line(typeLabel(draft.type) + QStringLiteral(" · ") +
                                      (draft.location.isEmpty() ? QStringLiteral("SIN UBICACIÓN") : draft.location),
                                  QString(), QStringLiteral("reviewTypePlace"), card));
            texts->addWidget(
                line(QStringLiteral("FECHA: ") +
                         display_format::daySpanText(draft.startDate, draft.endDate,
                                                     QStringLiteral("SIN INICIO"),
                                                     QStringLiteral("SIN FIN")) +
                         QStringLiteral(" · ") +
                         display_format::countText(draft.pageCount, QStringLiteral("PÁGINA"),
                                                   QStringLiteral("PÁGINAS")),
                     QString(), QStringLiteral("reviewDates"), card));
            if (item.existing)
                texts->addWidget(line(QStringLiteral("YA EXISTE ESTA OT. MARCA LA CASILLA SOLO SI DESEAS REEMPLAZAR "
                                                     "SUS DATOS Y PDF SIN CREAR UNA NUEVA ORDEN."),
                                      QStringLiteral("color: #8A5300; font-weight: 800;"),
                                      QStringLiteral("reviewExisting"), card));
            if (!draft.warnings.isEmpty())
                texts->addWidget(line(draft.warnings.join(QStringLiteral(" · ")), QStringLiteral("color: #8A5300;"),
                                      QStringLiteral("reviewWarnings"), card));
        }
        row->addLayout(texts, 1);
        column->addWidget(card);
    }
    column->addStretch(1);
    m_scroll = ui::scrollArea(list, panel());
    layout->addWidget(m_scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dialogCancel"), QString(), panel());
    // Made without text, which updateButton() fills in at the end of the constructor.
    m_process = ui::button(QString(), QStringLiteral("filled"), QStringLiteral("dialogAccept"), QString(), panel());
    buttons->addWidget(cancel);
    buttons->addWidget(m_process);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_process, &QPushButton::clicked, this, [this] {
        if (!m_ticked.isEmpty())
            accept();
    });
    updateButton();
}

// Puts each item in exactly one group, so the three counts add up to the number of PDFs. Five
// files with three new orders and one existing order leave one for the last branch, which takes
// whatever isValid() rejects.
QString WorkOrderImportReviewDialog::summary() const
{
    int fresh = 0;
    int existing = 0;
    int errors = 0;
    for (const PdfImportItem &item : m_items) {
        if (item.isNew())
            ++fresh;
        else if (item.isExisting())
            ++existing;
        else
            ++errors;
    }
    return QStringLiteral("%1 PDF SELECCIONADO(S) · %2 NUEVA(S) · %3 YA EXISTENTE(S) · %4 CON ERROR. LAS OT "
                          "EXISTENTES NO SE MARCAN AUTOMÁTICAMENTE: SELECCIONA SOLO LAS QUE DESEAS REEMPLAZAR.")
        .arg(m_items.size())
        .arg(fresh)
        .arg(existing)
        .arg(errors);
}

// Until the constructor has made both the summary and the scroll area, the base limit applies.
int WorkOrderImportReviewDialog::heightLimit() const
{
    // The summary and the list take at most 620; the title and the buttons
    // stand around them.
    if (!m_summary || !m_scroll)
        return OverlayDialog::heightLimit();
    const int content = m_summary->sizeHint().height() + m_scroll->sizeHint().height();
    // What the panel needs beyond the summary and the list is added to the 620. With a panel hint
    // of 900, a summary of 60 and a list of 700, the rest is 140 and the limit 760. The lower
    // bound of 0 keeps the limit from falling under 620 when the panel's hint is smaller than the
    // two parts.
    return 620 + std::max(0, panel()->sizeHint().height() - content);
}

// Has to follow every change of m_ticked, as the button keeps no count of its own. With nothing
// ticked it reads 0 and is disabled.
void WorkOrderImportReviewDialog::updateButton()
{
    m_process->setText(QStringLiteral("PROCESAR %1 PDF").arg(m_ticked.size()));
    m_process->setEnabled(!m_ticked.isEmpty());
}
