/*
 * Shows the rows of a workbook in a modal table before an import, and afterwards the lines that
 * were left out. The preview is built top down: title, intro lines, a grid with a header and a
 * limited number of rows, then the buttons. While the grid fills, the heights of the header and
 * first rows are added up from estimated column widths, and that sum becomes the height the scroll
 * area asks for. The preview only returns the user's answer; it imports nothing itself.
 */
#include "screens/workforce/import_preview.h"

#include "widgets/overlay_dialog.h"
#include "widgets/text_dialog.h"
#include "widgets/ui_kit.h"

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
    // Cuts by characters, not words: each pass takes the longest prefix that fits the width. If
    // four letters fit and two lines are allowed, "ABCDEFGHIJ" becomes "ABCD" and "EFGH…".
    QString rest = text;
    QStringList kept;
    while (!rest.isEmpty() && kept.size() < lines) {
        // Starts at one so that every pass consumes a character, even when the width is too small
        // for any.
        int fit = 1;
        while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width)
            ++fit;
        const int newline = int(rest.indexOf(QLatin1Char('\n')));
        // A line break inside the fitting part ends the line early. For "AB\nCDEF" the break is at
        // 2, so three characters are taken, "AB" is kept after trimming and "CDEF" goes to the
        // next pass.
        if (newline >= 0 && newline < fit)
            fit = newline + 1;
        kept.append(rest.left(fit).trimmed());
        rest = rest.mid(fit);
    }
    QString shown = kept.join(QLatin1Char('\n'));
    // Trailing blanks or line breaks alone do not count as cut text.
    if (!rest.trimmed().isEmpty())
        shown += QStringLiteral("…");
    return shown;
}

// The table's one scroll area: it asks for the height of the rows it should
// show at once, and gives way in a window too short for them.
class PreviewScroll : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // Only stores the value and does not notify a layout, so set it before the area is added to
    // one.
    void setWantedHeight(int height) { m_wantedHeight = height; }
    QSize sizeHint() const override
    {
        return QSize(QScrollArea::sizeHint().width(), m_wantedHeight);
    }

private:
    int m_wantedHeight = 0;
};

} // namespace

// True only when the import button closes the dialog; cancelling or dismissing it gives false. The
// call blocks until then.
bool confirmImportPreview(QWidget *anchor, const ImportPreview &preview)
{
    OverlayDialog dialog(anchor);
    dialog.setObjectName(QStringLiteral("importPreviewDialog"));
    dialog.setContentWidth(preview.width);
    QVBoxLayout *content = dialog.contentLayout();
    content->addWidget(ui::title(preview.title, &dialog));

    // Texts from the workbook are shown as they are in the sheet, never read
    // as markup.
    for (const QString &line : preview.intro) {
        auto *label = new QLabel(line, &dialog);
        label->setObjectName(QStringLiteral("previewIntro"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        content->addWidget(label);
    }

    auto *table = new QWidget;
    table->setObjectName(QStringLiteral("previewTable"));
    auto *grid = new QGridLayout(table);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    // Column widths are estimated here because heights are needed before any layout has run. With
    // a width of 900 and stretches 1, 2 and 3, the second column gets 900 * 2 / 6 = 300. Without
    // stretches the width is split evenly, and qMax keeps an empty key list from dividing by zero.
    int total = 0;
    for (int s : preview.stretch)
        total += s;
    auto columnWidth = [&](int c) {
        return total > 0 ? preview.width * preview.stretch.value(c, 1) / total
                         : preview.width / qMax(1, int(preview.keys.size()));
    };
    int headerHeight = 0;
    for (int c = 0; c < preview.columns.size(); ++c) {
        auto *header = new QLabel(preview.columns.at(c), table);
        header->setTextFormat(Qt::PlainText);
        header->setWordWrap(true);
        header->setStyleSheet(
            QStringLiteral("font-weight: 700; background: #E8F1F8; padding: 6px;"));
        // Applies the style sheet now, so the measured height includes the bold font and the
        // padding.
        header->ensurePolished();
        headerHeight = qMax(headerHeight, header->heightForWidth(columnWidth(c)));
        grid->addWidget(header, 0, c);
        grid->setColumnStretch(c, preview.stretch.value(c, 1));
    }
    // The table opens tall enough for its first rows (ten at most) when
    // the window leaves room; the rest scroll inside it.
    constexpr int kRowsInView = 10;
    // Sums the header and the tallest cell of each of the first rows. A header of 30 and ten rows
    // of 28 give 310, however many more rows follow.
    int viewHeight = headerHeight;
    const int shown = int(qMin<qsizetype>(preview.limit, preview.rows.size()));
    for (int r = 0; r < shown; ++r) {
        int rowHeight = 0;
        for (int c = 0; c < preview.keys.size(); ++c) {
            QString text = preview.rows.at(r).value(preview.keys.at(c));
            auto *cell = new QLabel(table);
            cell->setObjectName(QStringLiteral("previewCell"));
            cell->setTextFormat(Qt::PlainText);
            cell->setWordWrap(true);
            cell->setStyleSheet(QStringLiteral("padding: 6px; border-bottom: 1px solid #D5E3EF;"));
            // Only the last column is shortened, and only when the clamp is above zero. The 12 is
            // the cell's 6 pixels of padding on both sides, so a 300 pixel column leaves 288 for
            // text, with a floor of 40.
            if (preview.clampLastColumnLines > 0 && c == preview.keys.size() - 1)
                text = firstLines(text, cell->fontMetrics(), qMax(40, columnWidth(c) - 12),
                                  preview.clampLastColumnLines);
            cell->setText(text);
            // Row 0 holds the header, so data row r goes to grid row r + 1.
            grid->addWidget(cell, r + 1, c);
            if (r < kRowsInView) {
                cell->ensurePolished();
                rowHeight = qMax(rowHeight, cell->heightForWidth(columnWidth(c)));
            }
        }
        if (r < kRowsInView)
            viewHeight += rowHeight;
    }
    // The empty row below the data takes the spare height; otherwise a short table would stretch
    // its rows to fill the view.
    grid->setRowStretch(shown + 1, 1);
    auto *scroll = new PreviewScroll(&dialog);
    scroll->setObjectName(QStringLiteral("previewScroll"));
    scroll->setWidget(table);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Set before addWidget() so that the layout sees the final wish.
    scroll->setWantedHeight(viewHeight + 2);
    content->addWidget(scroll, 1);
    // With a limit of 50 and 120 rows, 50 are shown and the note appears; with exactly 50 it does
    // not.
    if (preview.rows.size() > preview.limit) {
        auto *note = ui::note(preview.limitNote, &dialog);
        note->setObjectName(QStringLiteral("previewLimitNote"));
        content->addWidget(note);
    }

    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), &dialog);
    cancel->setObjectName(QStringLiteral("cancelImport"));
    auto *confirm = ui::filledButton(QStringLiteral("IMPORTAR"), &dialog);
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

// Joins the lines with a blank line between them and blocks until closed. An empty list still
// opens the dialog, so whether there is anything to show is for the caller to check.
void showNotImported(QWidget *anchor, const QStringList &lines, int width)
{
    TextDialog dialog(anchor, QStringLiteral("FILAS NO IMPORTADAS"), lines.join(QStringLiteral("\n\n")),
                      width);
    dialog.setObjectName(QStringLiteral("notImportedDialog"));
    dialog.textLabel()->setObjectName(QStringLiteral("notImportedText"));
    dialog.closeButton()->setObjectName(QStringLiteral("closeNotImported"));
    dialog.exec();
}
