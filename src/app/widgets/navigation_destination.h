#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QString>

class QPainter;
class NavigationTileGroup;

// One destination of a shell's navigation (rail, drawer or bottom bar).
struct NavigationDestination
{
    QString key;   // the page's key, also used in the tile's objectName
    QString label; // shown as is
    QIcon icon;
    int badge = 0; // unread count; no badge at 0
};

namespace navigation {

// The text of an unread-count badge: empty at 0 or below, the number up to 99,
// "99+" from 100.
QString badgeText(int count);
// Paints the red badge at the top right corner of an icon's square.
void paintBadge(QPainter &painter, const QRect &iconRect, int count);

} // namespace navigation

// A tappable destination: the icon above the label (rail, bottom bar) or beside
// it (drawer); the selected one is highlighted. Its objectName is
// "<prefix>_<key>", or "<prefix>_<index>" when the key is empty.
class NavigationTile : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Shape { Stacked, Row };
    // A full stacked tile's height.
    static constexpr int kFullHeight = 72;

    NavigationTile(const NavigationDestination &destination, Shape shape,
                   QWidget *parent = nullptr);

    const NavigationDestination &destination() const { return m_destination; }
    void setBadge(int count);
    int badge() const { return m_destination.badge; }
    QString badgeText() const { return navigation::badgeText(m_destination.badge); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // A compact stacked tile (a rail too short for the full ones): a smaller
    // icon, as tall as its label's one or two lines need.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The height of a stacked tile at a width, as it is (compact or full),
    // and as it would be compact.
    int stackedHeight(int width) const;
    int compactHeight(int width) const;

    // The pixel size a stacked tile's label is drawn at: the size at which
    // every tile of its group fits its longest word (11 px when all do, no
    // smaller than 9), so all labels of a rail read alike.
    int labelPixelSize() const;
    // The largest size (11 px down to 9) at which the label's longest word
    // fits `width` in the heaviest weight a tile draws.
    static int fittedPixelSize(const QString &label, const QFont &font, int width);
    // The font the label was last drawn in.
    QFont drawnLabelFont() const { return m_drawnLabelFont; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class NavigationTileGroup;

    NavigationDestination m_destination;
    Shape m_shape;
    const NavigationTileGroup *m_group = nullptr;
    QFont m_drawnLabelFont;
    bool m_compact = false;
};

// The tiles of one navigation widget with exclusive selection. Selecting by a
// tap emits `destinationSelected`; setSelectedIndex changes only the marking.
class NavigationTileGroup : public QObject
{
    Q_OBJECT
public:
    explicit NavigationTileGroup(QObject *parent = nullptr);

    // Replaces the tiles; the caller adds them to its layout.
    QList<NavigationTile *> rebuild(const QList<NavigationDestination> &destinations,
                                    NavigationTile::Shape shape, const QString &namePrefix,
                                    QWidget *parent);
    const QList<NavigationTile *> &tiles() const { return m_tiles; }
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    void setBadge(int index, int count);
    // The one label size of the group's stacked tiles at a tile width.
    int labelPixelSize(int width) const;

signals:
    void destinationSelected(int index);

private:
    QList<NavigationTile *> m_tiles;
    int m_selected = -1;
};
