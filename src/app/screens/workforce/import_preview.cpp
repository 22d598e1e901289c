#include "screens/workforce/import_preview.h"

#include "screens/workforce/workforce_ui.h"
#include "widgets/overlay_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The first lines of a text, with an ellipsis when it was cut.
QString firstLines(const QString &text, const QFontMetrics &metrics, int width, int lines)
{
    QString rest = text;
    QStringList kept;
    while (!rest.isEmpty() && kept.size() < lines) {
        int fit = 1;
        while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width)
            ++fit;
        const int newline = int(rest.indexOf(QLatin1Char('\n')));
        if (newline >= 0 && newline < fit)
            fit = newline + 1;
        kept.append(rest.left(fit).trimmed());
        rest = rest.mid(fit);
    }
    QString shown = kept.join(QLatin1Char('\n'));
    if (!rest.trimmed().isEmpty())
        shown += QStringLiteral("…");
    return shown;
}

} // namespace

bool confirmImportPreview(QWidget *anchor, const ImportPreview &preview)
{
    OverlayDialog dialog(anchor);
    dialog.setObjectName(QStringLiteral("importPreviewDialog"));
    QVBoxLayout *content = dialog.contentLayout();
    content->addWidget(workforceUi::heading(preview.title, &dialog));

    auto *body = new QWidget;
    body->setFixedWidth(preview.width);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const QString &line : preview.intro) {
        auto *label = new QLabel(line, body);
        label->setObjectName(QStringLiteral("previewIntro"));
        label->setWordWrap(true);
        layout->addWidget(label);
    }

    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("previewTable"));
    auto *grid = new QGridLayout(table);
    grid->setSpacing(0);
    int total = 0;
    for (int s : preview.stretch)
        total += s;
    for (int c = 0; c < preview.columns.size(); ++c) {
        auto *header = new QLabel(preview.columns.at(c), table);
        header->setStyleSheet(
            QStringLiteral("font-weight: 700; background: #E8F1F8; padding: 6px;"));
        grid->addWidget(header, 0, c);
        grid->setColumnStretch(c, preview.stretch.value(c, 1));
    }
    const int shown = int(qMin<qsizetype>(preview.limit, preview.rows.size()));
    for (int r = 0; r < shown; ++r) {
        for (int c = 0; c < preview.keys.size(); ++c) {
            QString text = preview.rows.at(r).value(preview.keys.at(c));
            auto *cell = new QLabel(table);
            cell->setObjectName(QStringLiteral("previewCell"));
            cell->setWordWrap(true);
            cell->setStyleSheet(QStringLiteral("padding: 6px; border-bottom: 1px solid #D5E3EF;"));
            if (preview.clampLastColumnLines > 0 && c == preview.keys.size() - 1) {
                const int width = total > 0 ? preview.width * preview.stretch.value(c, 1) / total - 12
                                            : preview.width / 3;
                text = firstLines(text, cell->fontMetrics(), qMax(40, width),
                                  preview.clampLastColumnLines);
            }
            cell->setText(text);
            grid->addWidget(cell, r + 1, c);
        }
    }
    auto *scroll = new QScrollArea(body);
    scroll->setWidget(table);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(preview.tableHeight);
    layout->addWidget(scroll);
    if (preview.rows.size() > preview.limit) {
        auto *note = workforceUi::note(preview.limitNote, body);
        note->setObjectName(QStringLiteral("previewLimitNote"));
        layout->addWidget(note);
    }
    auto *outer = new QScrollArea(&dialog);
    outer->setWidget(body);
    outer->setWidgetResizable(false);
    outer->setFrameShape(QFrame::NoFrame);
    outer->setMinimumWidth(preview.width + 20);
    content->addWidget(outer, 1);

    auto *cancel = workforceUi::outlinedButton(QStringLiteral("CANCELAR"), &dialog);
    cancel->setObjectName(QStringLiteral("cancelImport"));
    auto *confirm = workforceUi::filledButton(QStringLiteral("IMPORTAR"), &dialog);
    confirm->setObjectName(QStringLiteral("confirmImport"));
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    content->addLayout(actions);
    return dialog.exec() == QDialog::Accepted;
}
