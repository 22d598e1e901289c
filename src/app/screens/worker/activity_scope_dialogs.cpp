/*
 * Runs two modal forms over a list of activity maps: one edits descriptions and weights that must
 * add up to 100, the other edits the executed percent of a fixed set of activities and shows the
 * weighted progress. Typed percents go through wholeNumber() both for the live labels and on save,
 * so the figure on screen and the figure checked come from the same reading. Save stops at the
 * first row that fails, leaves the dialog open with a message, and fills m_result only when every
 * row passes. ask() blocks until the dialog closes and returns that result, or nothing on cancel.
 */
#include "screens/worker/activity_scope_dialogs.h"

#include "widgets/upper_case_line_edit.h"
#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <cmath>

namespace activityScope {

namespace {

// Fifteen digits keep a value below 10^15, which fits a qint64 with room to add many rows. Leading
// zeros count too, so a 16-character "0000000000000100" is refused.
constexpr int kMaxDigits = 15;

// A stored weight or percent cut to a whole number, within what the dialogs
// can add up without overflow.
qint64 storedWhole(const QVariant &value)
{
    bool ok = false;
    // Text that is no number clears ok and ends up as 0, the same as a stored zero; callers that
    // must tell the two apart ask hasStoredValue() first.
    const double number = value.toDouble(&ok);
    // A text such as "nan" or "inf" converts with ok set, and casting such a double to an integer
    // is undefined, so it is turned into 0 here.
    if (!ok || !std::isfinite(number))
        return 0;
    // Cuts toward zero without rounding: 33.9 becomes 33 and -0.5 becomes 0.
    const double cut = std::trunc(number);
    constexpr double limit = 1e15;
    // The clamp has to come before the cast, because a double outside the qint64 range has no
    // defined conversion. It also gives stored values nearly the same bound as typed ones.
    return static_cast<qint64>(std::clamp(cut, -limit, limit));
}

} // namespace

std::optional<qint64> wholeNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    int start = 0;
    // Only one leading sign is skipped; in "+-5" the second sign reaches the digit test below and
    // the text is refused.
    if (!trimmed.isEmpty() && (trimmed.at(0) == QLatin1Char('+') || trimmed.at(0) == QLatin1Char('-')))
        start = 1;
    // The sign is not counted, so "-" alone has 0 digits and is refused, as is an empty text. That
    // also makes the at(0) in the final return valid.
    const int digits = int(trimmed.size()) - start;
    if (digits < 1 || digits > kMaxDigits)
        return std::nullopt;
    qint64 value = 0;
    for (int i = start; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        // Only the ASCII digits pass, which the subtraction of '0' below relies on. "33.5", "1
        // 000" and digits of other scripts all give no number.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // For "-42" the value goes 0, 4, 42, and the return line negates it to -42.
        value = value * 10 + (c.unicode() - '0');
    }
    return trimmed.at(0) == QLatin1Char('-') ? -value : value;
}

QString percentText(double value)
{
    // Infinity and NaN have no readable percent, so they show as zero.
    if (!std::isfinite(value))
        return QStringLiteral("0%");
    // Compares the value with its whole part to choose the format: 59.0 gives "59%" and 58.5 gives
    // "58.5%". A value that only rounds to a whole keeps its decimal, so 59.96 gives "60.0%".
    if (std::trunc(value) == value)
        return QString::number(value, 'f', 0) + QLatin1Char('%');
    return QString::number(value, 'f', 1) + QLatin1Char('%');
}

double weightedProgress(const QList<QPair<qint64, std::optional<qint64>>> &rows)
{
    // Each product is below 10^30 and the sum stays far inside 128 bits.
    __int128 sum = 0;
    // The weights are taken as they come and not scaled to 100: a single row of weight 50 executed
    // at 100 gives 5,000 / 100 = 50, not 100.
    for (const auto &row : rows) {
        if (row.second)
            sum += static_cast<__int128>(row.first) * static_cast<__int128>(*row.second);
    }
    return static_cast<double>(sum) / 100.0;
}

// Gives the dialogs, which live outside the namespace, access to the file-local conversion. The
// progress dialog uses it for completion percents as well as weights.
qint64 storedWeight(const QVariant &value) { return storedWhole(value); }

} // namespace activityScope

namespace {

QLabel *greyNote(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 12px;"));
    return label;
}

QWidget *headingRow(const QStringList &titles, const QList<int> &stretches, QWidget *parent)
{
    auto *row = new QFrame(parent);
    row->setStyleSheet(QStringLiteral("QFrame { background: #EEF2F6; border-radius: 8px; }"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 6, 10, 6);
    for (int i = 0; i < titles.size(); ++i) {
        auto *label = new QLabel(titles.at(i), row);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 12px;"));
        // A title without a stretch of its own gets 1, so a shorter stretch list is allowed.
        layout->addWidget(label, stretches.value(i, 1));
    }
    return row;
}

QLabel *errorLine(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("activityDialogError"));
    label->setProperty("role", QStringLiteral("error"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #BA1A1A; font-size: 12px;"));
    // Hidden, the label takes no room in the layout; showError() brings it back once there is a
    // text.
    label->hide();
    return label;
}

QWidget *percentField(QLineEdit *edit, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The hint only selects the on-screen keyboard and blocks no character, so the text still has
    // to pass wholeNumber().
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Adding the edit to this layout makes box its parent, whatever parent it was created with, so
    // it is destroyed together with the box.
    layout->addWidget(edit, 1);
    layout->addWidget(new QLabel(QStringLiteral("%"), box));
    return box;
}

// A stored value that holds something: not missing, not NULL, not blank.
bool hasStoredValue(const QVariant &value)
{
    // Separates a missing value from a zero: a stored 0 has the text "0" and counts as held, while
    // an SQL NULL or a text of spaces does not.
    return value.isValid() && !value.isNull() && !value.toString().trimmed().isEmpty();
}

QLabel *dialogTitle(const QString &text, QWidget *parent)
{
    auto *title = new QLabel(text, parent);
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px;"));
    return title;
}

void showError(QLabel *line, const QString &text)
{
    line->setText(text);
    // An empty text hides the line, so clearing an error and showing one are the same call.
    line->setVisible(!text.isEmpty());
}

// The dialog's closing row: "CANCELAR" and the filled save button.
QHBoxLayout *saveActions(QDialog *dialog, const QString &saveText, const QString &saveName,
                         std::function<void()> save)
{
    // Created without a parent; the caller's addLayout() takes ownership of it.
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("CANCELAR"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *saveButton = new QPushButton(saveText, dialog);
    saveButton->setObjectName(saveName);
    icons::setButtonIcon(saveButton, QStringLiteral("save"), theme::onPrimary);
    saveButton->setProperty("variant", QStringLiteral("filled"));
    // The button does not close the dialog itself: the callback validates and accepts only when
    // all is well. With the dialog as context, the connection ends when the dialog is destroyed,
    // so the captured pointer is not used after that.
    QObject::connect(saveButton, &QPushButton::clicked, dialog, std::move(save));
    actions->addWidget(cancel);
    actions->addWidget(saveButton);
    return actions;
}

// Shows the dialog and waits: its result once saved, nothing when cancelled.
template <typename Dialog>
auto askFor(QWidget *anchor, const QList<QVariantMap> &items)
{
    // Lives on the stack, so its widgets are gone when this returns. Both dialog classes declare a
    // result() that hides the integer one of QDialog, and so the deduced type is their list or
    // map.
    Dialog dialog(anchor, items);
    using Result = std::optional<decltype(dialog.result())>;
    if (dialog.exec() != QDialog::Accepted)
        return Result();
    return Result(dialog.result());
}

QScrollArea *scrolling(QWidget *body, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of body, which is why the constructors may create it without
    // a parent.
    scroll->setWidget(body);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

} // namespace

// ---------------------------------------------------------------------------

ActivityScopeDialog::ActivityScopeDialog(QWidget *anchor, const QList<QVariantMap> &items)
    : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("activityScopeDialog"));
    QVBoxLayout *content = contentLayout();
    content->addWidget(dialogTitle(QStringLiteral("ALCANCE DE LA ACTIVIDAD"), this));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->addWidget(greyNote(QStringLiteral("AGREGA LAS ACTIVIDADES QUE COMPONEN EL TRABAJO Y "
                                              "DEFINE CUÁNTO APORTA CADA UNA AL 100% DE LA OT."),
                               body));
    column->addWidget(headingRow({QStringLiteral("DESCRIPCIÓN DE ACTIVIDAD"),
                                  QStringLiteral("% QUE APORTA")},
                                 {3, 1}, body));
    // A layout of its own for the rows, placed before the add button, so that rows appended later
    // still land above the button. It must exist before the first appendLine().
    m_lines = new QVBoxLayout;
    column->addLayout(m_lines);

    auto *add = new QPushButton(QStringLiteral("AGREGAR ACTIVIDAD"), body);
    add->setObjectName(QStringLiteral("addActivityButton"));
    icons::setButtonIcon(add, QStringLiteral("add"), theme::primary);
    connect(add, &QPushButton::clicked, this, [this] { addRow(); });
    column->addWidget(add, 0, Qt::AlignLeft);

    column->addStretch(1);
    setContentWidth(860);
    content->addWidget(scrolling(body, this), 1);

    // The total and the error stay in sight under the list, however long it
    // grows, next to the button they decide.
    m_total = new QLabel(this);
    m_total->setObjectName(QStringLiteral("scopeTotal"));
    m_total->setWordWrap(true);
    content->addWidget(m_total);
    m_error = errorLine(this);
    content->addWidget(m_error);

    content->addLayout(saveActions(this, QStringLiteral("GUARDAR ALCANCE DE ACTIVIDAD"),
                                   QStringLiteral("saveScopeButton"), [this] { save(); }));

    for (const QVariantMap &item : items) {
        // A missing weight leaves the field blank for the user to fill in, while a stored 33.9 is
        // shown as 33.
        const QVariant weight = item.value(QStringLiteral("weight_percent"));
        const bool hasWeight = hasStoredValue(weight);
        appendLine(item.value(QStringLiteral("id")).toString(),
                   item.value(QStringLiteral("description")).toString(),
                   hasWeight ? QString::number(activityScope::storedWeight(weight)) : QString());
    }
    // Starts an empty scope with one blank row, in line with removeRow(), which refuses to take
    // the last one.
    if (m_rows.isEmpty())
        appendLine(QString(), QString(), QString());
    // appendLine() leaves the total alone, so it is computed once here after all the rows are in.
    refreshTotal();
}

void ActivityScopeDialog::appendLine(const QString &id, const QString &description,
                                     const QString &weight)
{
    // Builds one row and adds it to m_lines and m_rows in the same order, which keeps the
    // numbering in step with the screen. The total is not refreshed here; callers do that
    // afterwards.
    Line line;
    line.id = id;
    line.widget = new QWidget;
    auto *layout = new QHBoxLayout(line.widget);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *left = new QVBoxLayout;
    line.title = new QLabel(line.widget);
    line.title->setStyleSheet(QStringLiteral("font-size: 11px; color: #5F6F7D;"));
    line.description = new UpperCaseLineEdit(description, line.widget);
    line.description->setObjectName(QStringLiteral("activityDescription"));
    line.description->setPlaceholderText(QStringLiteral("EJ. EXCAVACIONES"));
    left->addWidget(line.title);
    left->addWidget(line.description);
    layout->addLayout(left, 3);

    auto *right = new QVBoxLayout;
    auto *weightTitle = new QLabel(QStringLiteral("PORCENTAJE"), line.widget);
    weightTitle->setStyleSheet(QStringLiteral("font-size: 11px; color: #5F6F7D;"));
    line.weight = new QLineEdit(weight, line.widget);
    line.weight->setObjectName(QStringLiteral("activityWeight"));
    right->addWidget(weightTitle);
    right->addWidget(percentField(line.weight, line.widget));
    layout->addLayout(right, 1);

    auto *remove = new QToolButton(line.widget);
    remove->setObjectName(QStringLiteral("removeActivityButton"));
    icons::setButtonIcon(remove, QStringLiteral("delete"), theme::primary, 22);
    remove->setToolTip(QStringLiteral("QUITAR ACTIVIDAD"));
    layout->addWidget(remove, 0, Qt::AlignBottom);

    // The lambda keeps the widget and not the index, because indexes shift: once the second of
    // three rows is removed, the third one moves from index 2 to 1. The row's present index is
    // looked up at each click.
    QWidget *owner = line.widget;
    connect(remove, &QToolButton::clicked, this, [this, owner] {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows.at(i).widget == owner) {
                removeRow(i);
                return;
            }
        }
    });
    // textEdited fires for typing but not for setText(), so code that fills the field itself has
    // to refresh the total too.
    connect(line.weight, &QLineEdit::textEdited, this, [this] {
        setError(QString());
        refreshTotal();
    });
    m_lines->addWidget(line.widget);
    m_rows.append(line);
    numberLines();
}

void ActivityScopeDialog::numberLines()
{
    // Titles follow the present position, so after the first of three rows is removed the others
    // become 1 and 2.
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows.at(i).title->setText(QStringLiteral("ACTIVIDAD %1").arg(i + 1));
}

QLineEdit *ActivityScopeDialog::descriptionInput(int index) const
{
    // An index outside the rows gives a null pointer, which callers must check before use.
    return index >= 0 && index < m_rows.size() ? m_rows.at(index).description : nullptr;
}

QLineEdit *ActivityScopeDialog::weightInput(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows.at(index).weight : nullptr;
}

qint64 ActivityScopeDialog::totalWeight() const
{
    qint64 total = 0; // at most rows × 10^15: no overflow
    // A text that is no whole number counts as 0, so rows "60" and "4x" total 60 while the user is
    // still typing.
    for (const Line &line : m_rows)
        total += activityScope::wholeNumber(line.weight->text()).value_or(0);
    return total;
}

QString ActivityScopeDialog::totalText() const { return m_total->text(); }

QString ActivityScopeDialog::errorText() const { return m_error->text(); }

void ActivityScopeDialog::setError(const QString &text)
{
    showError(m_error, text);
}

void ActivityScopeDialog::refreshTotal()
{
    const qint64 total = totalWeight();
    // Looks at the sum alone; save() also checks each row's description and range.
    const bool ready = total == 100;
    // Only %1 and %2 are places to fill; the percent sign after %1 is printed. A sum of 90 reads
    // "TOTAL DEL ALCANCE: 90% · DEBE LLEGAR A 100%".
    m_total->setText(QStringLiteral("TOTAL DEL ALCANCE: %1% · %2")
                         .arg(total)
                         .arg(ready ? QStringLiteral("LISTO PARA GUARDAR")
                                    : QStringLiteral("DEBE LLEGAR A 100%")));
    m_total->setProperty("ready", ready);
    m_total->setStyleSheet(ready ? QStringLiteral("background: #E3F4E6; color: #1B5E20; padding: "
                                                  "10px; border-radius: 10px; font-weight: 700;")
                                 : QStringLiteral("background: #FFF3D6; color: #7A4F00; padding: "
                                                  "10px; border-radius: 10px; font-weight: 700;"));
}

void ActivityScopeDialog::addRow()
{
    appendLine(QString(), QString(), QString());
    // Any earlier message described the rows as they were, so a change in the list clears it.
    setError(QString());
    refreshTotal();
}

void ActivityScopeDialog::removeRow(int index)
{
    // Checked before the index, so with a single row left every removal ends in this message and
    // the row stays.
    if (m_rows.size() <= 1) {
        setError(QStringLiteral("EL ALCANCE DEBE TENER AL MENOS UNA ACTIVIDAD."));
        return;
    }
    if (index < 0 || index >= m_rows.size())
        return;
    const Line line = m_rows.takeAt(index);
    line.widget->hide();
    // The removal usually starts from a click on a button inside this widget, so deleting it at
    // once would destroy the sender while its signal is still being handled. Hiding it first takes
    // it off the screen right away.
    line.widget->deleteLater();
    numberLines();
    setError(QString());
    refreshTotal();
}

void ActivityScopeDialog::save()
{
    if (m_rows.isEmpty()) {
        setError(QStringLiteral("AGREGA AL MENOS UNA ACTIVIDAD."));
        return;
    }
    // Collected in a local list, so a row that fails halfway leaves m_result untouched.
    QList<ActivityScopeItemInput> items;
    for (const Line &line : m_rows) {
        // Trimmed before the test, so a description of spaces counts as empty, and the trimmed
        // text is what gets saved.
        const QString description = line.description->text().trimmed();
        if (description.isEmpty()) {
            setError(QStringLiteral("TODAS LAS ACTIVIDADES DEBEN TENER DESCRIPCIÓN."));
            return;
        }
        const std::optional<qint64> weight = activityScope::wholeNumber(line.weight->text());
        // Zero is refused here, since an activity in the scope must be worth something. The upper
        // bound also makes the cast to int below lossless.
        if (!weight || *weight < 1 || *weight > 100) {
            setError(QStringLiteral("CADA PORCENTAJE DEBE ESTAR ENTRE 1% Y 100%."));
            return;
        }
        items.append(ActivityScopeItemInput{line.id, description, int(*weight)});
    }
    // Every weight is known to be within 1 to 100 by now, so only the sum remains to be checked:
    // three rows of 33 give 99 and are refused.
    const qint64 total = totalWeight();
    if (total != 100) {
        setError(QStringLiteral("EL ALCANCE DEBE SUMAR EXACTAMENTE 100%. ACTUALMENTE SUMA %1%.")
                     .arg(total));
        return;
    }
    // Set before accept(), which emits the dialog's closing signals, so a slot connected to them
    // already finds the result.
    m_result = items;
    accept();
}

std::optional<QList<ActivityScopeItemInput>>
ActivityScopeDialog::ask(QWidget *anchor, const QList<QVariantMap> &items)
{
    return askFor<ActivityScopeDialog>(anchor, items);
}

// ---------------------------------------------------------------------------

ActivityProgressDialog::ActivityProgressDialog(QWidget *anchor, const QList<QVariantMap> &items)
    : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("activityProgressDialog"));
    QVBoxLayout *content = contentLayout();
    content->addWidget(dialogTitle(QStringLiteral("INFORMAR AVANCE DE ACTIVIDAD"), this));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);

    auto *totalBox = new QFrame(body);
    totalBox->setStyleSheet(QStringLiteral("QFrame { background: #EEF2F6; border-radius: 12px; }"));
    auto *totalLayout = new QVBoxLayout(totalBox);
    totalLayout->addWidget(greyNote(QStringLiteral("AVANCE TOTAL CALCULADO"), totalBox));
    m_total = new QLabel(totalBox);
    m_total->setObjectName(QStringLiteral("progressTotal"));
    m_total->setStyleSheet(QStringLiteral("color: %1; font-weight: 900; font-size: 30px;").arg(theme::primary.name()));
    totalLayout->addWidget(m_total);
    column->addWidget(totalBox);
    column->addWidget(greyNote(
        QStringLiteral("INDICA EL PORCENTAJE ACUMULADO EJECUTADO DE CADA ACTIVIDAD. EL SISTEMA "
                       "CALCULA AUTOMÁTICAMENTE SU APORTE AL AVANCE TOTAL."),
        body));
    // The heading and every row share these stretches, which keeps the columns lined up; a change
    // here moves both.
    const QList<int> stretches{4, 1, 2, 1};
    column->addWidget(headingRow({QStringLiteral("DESCRIPCIÓN DE ACTIVIDAD"), QStringLiteral("PESO"),
                                  QStringLiteral("% EJECUTADO"), QStringLiteral("APORTE")},
                                 stretches, body));

    // The rows are fixed once built: this dialog neither adds nor removes activities, and the
    // weight is shown as plain text.
    for (const QVariantMap &item : items) {
        Line line;
        line.id = item.value(QStringLiteral("id")).toString();
        line.weight = activityScope::storedWeight(item.value(QStringLiteral("weight_percent")));
        const QVariant completion = item.value(QStringLiteral("completion_percent"));
        const bool hasCompletion = hasStoredValue(completion);

        auto *row = new QWidget(body);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 4, 10, 4);
        auto *description = new QLabel(item.value(QStringLiteral("description")).toString(), row);
        description->setWordWrap(true);
        description->setStyleSheet(QStringLiteral("font-weight: 800;"));
        layout->addWidget(description, stretches.at(0));
        layout->addWidget(new QLabel(QString::number(line.weight) + QLatin1Char('%'), row),
                          stretches.at(1));
        // A missing completion starts as "0" and not blank, so an untouched row passes the range
        // check in save() and is reported as 0.
        line.executed = new QLineEdit(
            hasCompletion ? QString::number(activityScope::storedWeight(completion))
                          : QStringLiteral("0"),
            row);
        line.executed->setObjectName(QStringLiteral("executedPercent"));
        layout->addWidget(percentField(line.executed, row), stretches.at(2));
        line.contribution = new QLabel(row);
        line.contribution->setObjectName(QStringLiteral("contribution"));
        line.contribution->setStyleSheet(QStringLiteral("color: #1B7F3B; font-weight: 800;"));
        layout->addWidget(line.contribution, stretches.at(3));
        connect(line.executed, &QLineEdit::textEdited, this, [this] {
            setError(QString());
            refreshTotals();
        });
        // The divider goes in front of every row but the first, so none is left hanging after the
        // last.
        if (!m_rows.isEmpty()) {
            auto *divider = new QFrame(body);
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: #DDE3EA;"));
            column->addWidget(divider);
        }
        column->addWidget(row);
        m_rows.append(line);
    }

    m_error = errorLine(body);
    column->addWidget(m_error);
    column->addStretch(1);
    setContentWidth(980);
    content->addWidget(scrolling(body, this), 1);

    content->addLayout(saveActions(this, QStringLiteral("GUARDAR AVANCE"), QStringLiteral("saveProgressButton"),
                                   [this] { save(); }));
    // The contribution labels and the total have no text until this runs, so it has to follow the
    // loop that fills m_rows.
    refreshTotals();
}

QLineEdit *ActivityProgressDialog::executedInput(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows.at(index).executed : nullptr;
}

QString ActivityProgressDialog::contributionText(int index) const
{
    return index >= 0 && index < m_rows.size() ? m_rows.at(index).contribution->text() : QString();
}

QString ActivityProgressDialog::totalText() const { return m_total->text(); }

QString ActivityProgressDialog::errorText() const { return m_error->text(); }

double ActivityProgressDialog::weightedProgress() const
{
    QList<QPair<qint64, std::optional<qint64>>> rows;
    rows.reserve(m_rows.size());
    // Text that cannot be read enters as no value and adds nothing, while a readable number
    // outside 0 to 100 still counts in the live total until save() refuses it.
    for (const Line &line : m_rows)
        rows.append({line.weight, activityScope::wholeNumber(line.executed->text())});
    // The namespace is needed here: the bare name would find this member function, which takes no
    // arguments.
    return activityScope::weightedProgress(rows);
}

void ActivityProgressDialog::setError(const QString &text)
{
    showError(m_error, text);
}

void ActivityProgressDialog::refreshTotals()
{
    for (const Line &line : m_rows) {
        // Uses the total's own formula on a single row: weight 90 executed at 59 is 5,310 / 100,
        // shown as "53.1%".
        const double contribution = activityScope::weightedProgress(
            {{line.weight, activityScope::wholeNumber(line.executed->text())}});
        line.contribution->setText(activityScope::percentText(contribution));
    }
    // Computed from the whole numbers and not from the rounded labels. Two rows of weight 33
    // executed at 12 show "4.0%" each, yet the total is 792 / 100 = 7.92, shown as "7.9%".
    m_total->setText(activityScope::percentText(weightedProgress()));
}

void ActivityProgressDialog::save()
{
    QMap<QString, int> result;
    for (const Line &line : m_rows) {
        const std::optional<qint64> executed = activityScope::wholeNumber(line.executed->text());
        // Zero is allowed here, unlike for a weight, because an activity may not have been
        // started.
        if (!executed || *executed < 0 || *executed > 100) {
            setError(QStringLiteral("EL % EJECUTADO DE CADA ACTIVIDAD DEBE ESTAR ENTRE 0% Y 100%."));
            return;
        }
        // insert() replaces an earlier entry with the same key, so the rows need distinct ids for
        // each to keep its own percent.
        result.insert(line.id, int(*executed));
    }
    m_result = result;
    accept();
}

std::optional<QMap<QString, int>> ActivityProgressDialog::ask(QWidget *anchor,
                                                             const QList<QVariantMap> &items)
{
    return askFor<ActivityProgressDialog>(anchor, items);
}
