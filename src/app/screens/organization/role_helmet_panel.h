#pragma once

#include <QColor>
#include <QFrame>
#include <QStringList>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
class SafetyHelmetIcon;

// The helmet design of a job role: a preview and three colour rows
// (background, fill, contour). The background follows the contour until one
// is chosen by hand; only a hand-chosen background is stored.
class RoleHelmetPanel : public QFrame
{
    Q_OBJECT
public:
    // The sheet's answer that puts the background back to automatic.
    static inline const QString kAutomatic = QStringLiteral("__AUTOMATICO__");

    explicit RoleHelmetPanel(QWidget *parent = nullptr);

    // A stored background (non-blank) starts in hand-chosen mode.
    void setColors(const QString &contour, const QString &fill, const QString &storedBackground);
    QString contour() const { return m_contour; }
    QString fill() const { return m_fill; }
    QString background() const { return m_background; }
    bool backgroundByHand() const { return m_byHand; }
    // The background to store: the hand-chosen one, else none.
    QString storedBackground() const { return m_byHand ? m_background : QString(); }
    SafetyHelmetIcon *preview() const { return m_preview; }
    bool isWide() const { return m_wide; }

    // The answers of the colour sheet.
    void applyBackground(const QString &answer);
    void applyFill(const QString &colour);
    void applyContour(const QString &colour);

    // "#RRGGBB" (any number of "#", blanks around) as a colour; anything else #4F86BA.
    static QColor hexColor(const QString &text);
    // The automatic background of a contour: its colour at 16 % over white.
    static QString softHelmetHex(const QString &text);
    // The colour of a mark drawn on `colour`: dark on light colours, else white.
    static QColor contrastColor(const QColor &colour);
    static const QStringList &palette();

    // Shows the colour sheet over `anchor`; `onPicked` gets the chosen colour
    // text (or kAutomatic) unless the sheet is dismissed.
    static void pickHelmetColor(QWidget *anchor, const QString &current, const QString &title,
                                bool allowAutomatic, std::function<void(QString)> onPicked);

signals:
    void colorsChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    QPushButton *colorRow(const QString &objectName, const QString &label);

    QString m_contour = QStringLiteral("#4F86BA");
    QString m_fill = QStringLiteral("#FFFFFF");
    QString m_background;
    bool m_byHand = false;
    bool m_wide = true;
    QBoxLayout *m_layout;
    SafetyHelmetIcon *m_preview;
    QPushButton *m_backgroundRow;
    QPushButton *m_fillRow;
    QPushButton *m_contourRow;
};
