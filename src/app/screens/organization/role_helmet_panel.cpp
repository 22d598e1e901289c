/*
 * Edits the three colours of a helmet drawing and keeps the preview and the colour rows in step. A
 * click on a row opens a sheet of palette swatches; the chosen text goes to applyBackground(),
 * applyFill() or applyContour(), which update the kept text and call refresh() to redraw and emit
 * colorsChanged(). The background is either worked out from the contour by softHelmetHex() or
 * fixed by hand, and m_byHand tells which. Colours are held as text and become a QColor in
 * hexColor() at drawing time, so unreadable text is drawn in the fallback colour but stays stored
 * as given.
 */
#include "screens/organization/role_helmet_panel.h"

#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"
#include "widgets/bottom_sheet.h"
#include "widgets/safety_helmet_icon.h"
#include "widgets/theme.h"
#include "widgets/icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>

#include <cmath>

namespace {

// Compared with the panel width less its two 16 px side margins, so the side-by-side layout starts
// at a panel width of 462.
constexpr int kWideInnerWidth = 430;

// Undoes the sRGB curve of one 0 to 255 channel, which contrastColor() needs before it can weigh
// the channels. Values up to 10 (10 / 255 = 0.0392) take the straight segment, 11 and above the
// power curve.
double linear(double channel)
{
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QPixmap disc(const QColor &colour, int size)
{
    QPixmap image(size, size);
    // A new QPixmap starts with undefined pixels; clearing it also leaves the corners outside the
    // circle transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xC4, 0xCE, 0xD8), 1));
    painter.setBrush(colour);
    // The half-pixel inset keeps the 1 px outline inside the image: at size 32 the path runs from
    // 0.5 to 31.5, so the stroke covers 0 to 32.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    return image;
}

} // namespace

QColor RoleHelmetPanel::hexColor(const QString &text)
{
    // The "#" goes first, so that blanks between it and the digits are at the ends when trimmed()
    // runs.
    const QString digits = QString(text).remove(QLatin1Char('#')).trimmed();
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // Both tests are needed: toUInt() accepts "FFF", which is too short, and "GGGGGG" has the
    // right length but is no number. Eight digits with an alpha part end at the fallback too.
    if (digits.size() != 6 || !ok)
        return QColor(0x4F, 0x86, 0xBA);
    // For "4F86BA" the shifts and masks give 0x4F, 0x86 and 0xBA, that is 79, 134 and 186.
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

QString RoleHelmetPanel::softHelmetHex(const QString &text)
{
    const QColor colour = hexColor(text);
    // Works out to 0.16 * c + 214.2, rounded. "#4F86BA" (79, 134, 186) becomes 227, 236, 244, so
    // "#E3ECF4"; black gives "#D6D6D6" and white stays white.
    auto soft = [](int c) { return int(std::lround(255.0 * (0.16 * c / 255.0 + 0.84))); };
    return QStringLiteral("#%1%2%3")
        .arg(soft(colour.red()), 2, 16, QLatin1Char('0'))
        .arg(soft(colour.green()), 2, 16, QLatin1Char('0'))
        .arg(soft(colour.blue()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QColor RoleHelmetPanel::contrastColor(const QColor &colour)
{
    const double luminance = 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
                             0.0722 * linear(colour.blue());
    // The default contour #4F86BA has a luminance of about 0.22 and gets a white mark; white
    // itself has 1.0 and gets the dark one.
    return luminance > 0.52 ? QColor(0x20, 0x2B, 0x35) : QColor(Qt::white);
}

const QStringList &RoleHelmetPanel::palette()
{
    // Built on the first call and kept, so the returned reference stays valid. The sheet shows the
    // colours in this order and finds the current one by comparing text, so keep new entries in
    // the same upper-case "#RRGGBB" form.
    static const QStringList colours = {
        QStringLiteral("#FFFFFF"), QStringLiteral("#E7F2FD"), QStringLiteral("#E7F5EC"),
        QStringLiteral("#FFF1D6"), QStringLiteral("#FBE8E8"), QStringLiteral("#EFE9FA"),
        QStringLiteral("#ECEFF3"), QStringLiteral("#D9F3F3"), QStringLiteral("#4F86BA"),
        QStringLiteral("#2F6EBA"), QStringLiteral("#2D8A68"), QStringLiteral("#5E8C3E"),
        QStringLiteral("#B57A2B"), QStringLiteral("#B55252"), QStringLiteral("#7A5DB3"),
        QStringLiteral("#5F6B78"), QStringLiteral("#D07A9B"), QStringLiteral("#00A2A5"),
        QStringLiteral("#202B35"),
    };
    return colours;
}

RoleHelmetPanel::RoleHelmetPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("helmetPanel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QFrame#helmetPanel { background: #F4F8FB; border: 1px solid #D5E3EF; "
                                 "border-radius: 16px; }"));
    m_background = softHelmetHex(m_contour);
    // Direction, spacing 20 and icon size 88 are the wide layout and must agree with the initial
    // m_wide = true: resizeEvent() changes nothing while the mode stays the same.
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(20);
    m_preview = new SafetyHelmetIcon(hexColor(m_background), hexColor(m_fill), hexColor(m_contour), 88, this);
    m_preview->setObjectName(QStringLiteral("helmetPreview"));
    m_layout->addWidget(m_preview, 0, Qt::AlignTop | Qt::AlignHCenter);
    auto *rows = new QVBoxLayout;
    rows->setSpacing(8);
    m_backgroundRow = colorRow(QStringLiteral("helmetBackgroundRow"), QStringLiteral("FONDO"));
    m_fillRow = colorRow(QStringLiteral("helmetFillRow"), QStringLiteral("RELLENO DEL CASCO"));
    m_contourRow = colorRow(QStringLiteral("helmetContourRow"), QStringLiteral("CONTORNO DEL CASCO"));
    rows->addWidget(m_backgroundRow);
    rows->addWidget(m_fillRow);
    rows->addWidget(m_contourRow);
    m_layout->addLayout(rows, 1);

    // The sheet's answer arrives later, when the panel may be gone, so the answer handlers go
    // through this guarded pointer. The click handlers may use the panel directly and read the
    // current colour at the moment of the click.
    QPointer<RoleHelmetPanel> self(this);
    connect(m_backgroundRow, &QPushButton::clicked, this, [this, self] {
        // This row alone offers the automatic answer, because applyBackground() is the handler
        // that recognises kAutomatic; the other two would store it as a colour.
        pickHelmetColor(this, m_background, QStringLiteral("COLOR DEL FONDO"), true,
                        [self](const QString &answer) {
                            if (self)
                                self->applyBackground(answer);
                        });
    });
    connect(m_fillRow, &QPushButton::clicked, this, [this, self] {
        pickHelmetColor(this, m_fill, QStringLiteral("COLOR DEL RELLENO"), false, [self](const QString &answer) {
            if (self)
                self->applyFill(answer);
        });
    });
    connect(m_contourRow, &QPushButton::clicked, this, [this, self] {
        pickHelmetColor(this, m_contour, QStringLiteral("COLOR DEL CONTORNO"), false,
                        [self](const QString &answer) {
                            if (self)
                                self->applyContour(answer);
                        });
    });
    // Comes last because refresh() uses the preview and the three rows without checking them.
    refresh();
}

QPushButton *RoleHelmetPanel::colorRow(const QString &objectName, const QString &label)
{
    auto *row = new QPushButton(this);
    row->setObjectName(objectName);
    // A QPushButton takes its size hint from its own text and icon, not from a layout placed on
    // it, so the height for the swatch and two lines of text is set by hand.
    row->setMinimumHeight(54);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QPushButton#%1 { background: white; border: 1px solid #D5E3EF; "
                                      "border-radius: 12px; text-align: left; padding: 0; min-height: 54px; }")
                           .arg(objectName));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 6, 10, 6);
    auto *swatch = new QLabel(row);
    // refresh() looks up "rowSwatch" and "rowValue" by name and uses the result unchecked, so a
    // rename must be made in both places.
    swatch->setObjectName(QStringLiteral("rowSwatch"));
    swatch->setFixedSize(32, 32);
    layout->addWidget(swatch);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    auto *caption = new QLabel(label, row);
    caption->setObjectName(QStringLiteral("rowLabel"));
    caption->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700; color: #5F6F7D;"));
    auto *value = new QLabel(row);
    value->setObjectName(QStringLiteral("rowValue"));
    value->setStyleSheet(QStringLiteral("font-weight: 900; color: #1E2A35;"));
    lines->addWidget(caption);
    lines->addWidget(value);
    layout->addLayout(lines, 1);
    auto *paletteMark = new QLabel(row);
    paletteMark->setObjectName(QStringLiteral("paletteMark"));
    icons::setLabelIcon(paletteMark, QStringLiteral("palette"), 20, theme::primary);
    layout->addWidget(paletteMark);
    // Lets mouse events over the labels go to the row button beneath them.
    for (QLabel *child : {swatch, caption, value, paletteMark})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

void RoleHelmetPanel::setColors(const QString &contour, const QString &fill, const QString &storedBackground)
{
    m_contour = contour;
    m_fill = fill;
    // Blank text means that no background was stored, so it is derived from the contour.
    m_byHand = !storedBackground.trimmed().isEmpty();
    m_background = m_byHand ? storedBackground : softHelmetHex(contour);
    refresh();
}

void RoleHelmetPanel::applyBackground(const QString &answer)
{
    if (answer == kAutomatic) {
        m_byHand = false;
        // Derived afresh, since the contour may have changed while the background was fixed by
        // hand.
        m_background = softHelmetHex(m_contour);
    } else {
        m_byHand = true;
        m_background = answer;
    }
    refresh();
}

void RoleHelmetPanel::applyFill(const QString &colour)
{
    m_fill = colour;
    refresh();
}

void RoleHelmetPanel::applyContour(const QString &colour)
{
    m_contour = colour;
    // A background chosen by hand survives a new contour; an automatic one has to be recomputed
    // before refresh() draws it.
    if (!m_byHand)
        m_background = softHelmetHex(colour);
    refresh();
}

void RoleHelmetPanel::refresh()
{
    m_preview->setColors(hexColor(m_background), hexColor(m_fill), hexColor(m_contour));
    // Each entry pairs the text a row shows with the colour its disc gets. They differ for an
    // automatic background, which reads "AUTOMÁTICO" beside a disc of the derived colour.
    const struct
    {
        QPushButton *row;
        QString value;
        QString colour;
    } rows[] = {
        {m_backgroundRow, m_byHand ? m_background : QStringLiteral("AUTOMÁTICO"), m_background},
        {m_fillRow, m_fill, m_fill},
        {m_contourRow, m_contour, m_contour},
    };
    for (const auto &r : rows) {
        r.row->setProperty("value", r.value);
        r.row->findChild<QLabel *>(QStringLiteral("rowValue"))->setText(r.value);
        r.row->findChild<QLabel *>(QStringLiteral("rowSwatch"))->setPixmap(disc(hexColor(r.colour), 32));
    }
    // Also sent after setColors() and when the same colour is picked again, so a handler that
    // calls setColors() unconditionally would loop.
    emit colorsChanged();
}

void RoleHelmetPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    const bool wide = event->size().width() - 32 >= kWideInnerWidth;
    // Most resizes stay within one mode, and the layout is touched only when the limit is crossed.
    if (wide == m_wide)
        return;
    m_wide = wide;
    m_layout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_layout->setSpacing(wide ? 20 : 16);
    m_preview->setIconSize(wide ? 88 : 76);
}

void RoleHelmetPanel::pickHelmetColor(QWidget *anchor, const QString &current, const QString &title,
                                      bool allowAutomatic, std::function<void(QString)> onPicked)
{
    auto *sheet = new BottomSheet(anchor, 0.86);
    sheet->setObjectName(QStringLiteral("helmetColorSheet"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("sheetTitle"));
    heading->setStyleSheet(QStringLiteral("font-size: 19px; font-weight: 900;"));
    layout->addWidget(heading);
    QLabel *note = ui::text(QStringLiteral("SELECCIONA UN COLOR. LA VISTA PREVIA CAMBIA ANTES DE GUARDAR."),
                               QStringLiteral("muted"), QStringLiteral("sheetNote"), content);
    layout->addWidget(note);
    // Shared by the button handlers and the closing callback, so it outlives this function. It
    // stays empty until a button is clicked.
    auto answer = std::make_shared<QString>();
    if (allowAutomatic) {
        QPushButton *automatic = ui::button(QStringLiteral("FONDO AUTOMÁTICO SEGÚN EL CONTORNO"),
                                               QStringLiteral("outlined"),
                                               QStringLiteral("automaticBackgroundButton"), QString(), content);
        connect(automatic, &QPushButton::clicked, sheet, [sheet, answer] {
            *answer = kAutomatic;
            sheet->accept();
        });
        layout->addWidget(automatic, 0, Qt::AlignLeft);
    }
    auto *swatches = new QWidget(content);
    auto *flow = new FlowLayout(swatches, 12);
    for (const QString &colour : palette()) {
        // An automatic background often matches no swatch: the "#E3ECF4" derived from the default
        // contour is not in the palette, so nothing is checked.
        const bool isCurrent = colour == current;
        auto *swatch = new QPushButton(swatches);
        swatch->setObjectName(QStringLiteral("colorSwatch"));
        swatch->setProperty("colour", colour);
        swatch->setFixedSize(48, 48);
        swatch->setCheckable(true);
        swatch->setChecked(isCurrent);
        // The swatch has no text, so this name is what a screen reader can announce.
        swatch->setAccessibleName(QStringLiteral("COLOR ") + colour);
        if (isCurrent)
            icons::setButtonIcon(swatch, QStringLiteral("check"), contrastColor(hexColor(colour)), 24);
        swatch->setProperty("markColour", isCurrent ? contrastColor(hexColor(colour)).name().toUpper() : QString());
        // The chosen colour is ringed dark: the ring follows the checked state.
        swatch->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 21px; "
                                             "border: 1px solid #C4CED8; color: %2; font-size: 20px; "
                                             "font-weight: 900; padding: 0; min-width: 42px; max-width: 42px; "
                                             "min-height: 42px; max-height: 42px; }"
                                             "QPushButton:checked { border: 3px solid #202B35; }")
                                  .arg(colour, contrastColor(hexColor(colour)).name()));
        connect(swatch, &QPushButton::clicked, sheet, [sheet, answer, colour] {
            *answer = colour;
            sheet->accept();
        });
        flow->addWidget(swatch);
    }
    layout->addWidget(swatches);
    layout->addStretch(1);
    sheet->contentLayout()->addWidget(ui::scrollArea(content));
    // The answer is passed on only if the sheet was accepted with a choice and the anchor still
    // exists and is mounted; otherwise the colours stay as they were.
    openDialog(sheet, [answer, onPicked, anchor = QPointer<QWidget>(anchor)](int result) {
        if (result == QDialog::Accepted && !answer->isEmpty() && anchor && isMounted(anchor) && onPicked)
            onPicked(*answer);
    });
}
