#pragma once

#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class QVBoxLayout;

class NavigationDrawer;

// The frame the three shells share: an app bar, a body with an optional side
// navigation and the selected page, a drawer for narrow windows and a
// floating button. Each shell fills it again at every rebuild().
class ShellBase : public QWidget
{
    Q_OBJECT
public:
    // The page of the selected destination and its key.
    QWidget *currentPage() const { return m_page; }
    QString currentPageKey() const { return m_pageKey; }
    NavigationDrawer *drawer() const { return m_drawer; }
    // Rebuilds from the store and the window size.
    virtual void rebuild() = 0;

protected:
    // The shells build nothing in their constructors: the first build comes
    // with the first resize event, which Qt sends as the shell is first shown.
    // By then the shell sits in the window it is shown in and has that
    // window's size, so its pages are made once, at the right size, and have
    // their style worked out once (a shell built alone and then put in the
    // window would be built for 640 x 480, restyled whole as it moves in and
    // built again for the real size).
    explicit ShellBase(QWidget *parent);

    // The narrowest window the shells are laid out for.
    static constexpr int kNarrowestWindow = 520;
    // With a side navigation (a window too wide for the narrow arrangement)
    // the least width asked is at most kNarrowestWindow: the window may be
    // made narrower in one step, with a dialog open too, and the narrow
    // arrangement that then takes over asks for what it needs (once laid
    // out: while the shell rearranges, the same limit holds).
    QSize minimumSizeHint() const override;

    // A value that changes exactly when the window size asks for another
    // arrangement; a change rebuilds the shell.
    virtual int sizeClass() const = 0;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // --- App bar ---
    // Removes the leading button, the title and every action but the kept ones.
    void clearAppBar();
    // Adds an action that lives across rebuilds (placed after those added before).
    void addKeptAction(QWidget *widget);
    void setLeading(QWidget *widget);
    void setTitle(QWidget *widget);
    void addAction(QWidget *widget);
    // The sync control, kept across rebuilds while its form stays the same so
    // an exchange it runs can still report its result.
    void addSyncButton(bool compact, std::function<void()> onSuccess);
    // The account menu button (objectName "accountMenuButton"); the caller fills the menu.
    QToolButton *accountButton(QMenu *&menu, const QString &toolTip);
    // The menu button leading the app bar on narrow windows; it opens the drawer.
    void setDrawerLeading();
    // The title of wide windows: the brand tile, "VEKARO" and one line under it.
    void setBrandTitle(const QString &subtitle);
    // The app-bar button to the sync settings page (objectName "serverSettingsButton").
    void addServerSettingsAction();
    // The account menu: the user's name in bold (disabled), an optional
    // separator, the sync settings entry carrying `syncData`, and CERRAR SESIÓN.
    void addAccountMenu(const QString &name, bool separator, const QString &syncData,
                        const std::function<void()> &onLogout);

    // --- Body ---
    // The side navigation (nullptr for none) and an optional 1-pixel line after it.
    void setSideNavigation(QWidget *navigation, bool separator);
    // Puts the count on one entry of the side navigation and of the drawer,
    // in place.
    void setNavigationBadge(int index, int count);
    // Shows the destination's page, keeping the present one when key and
    // identity are unchanged (then `update` gives it the new arguments).
    void showPage(const QString &key, const QString &identity,
                  const std::function<QWidget *()> &create,
                  const std::function<void(QWidget *)> &update, const QMargins &inset);
    // The same, with the page made under its holder from the start: a page
    // made alone and moved in afterwards has the style of every one of its
    // widgets worked out twice, which on a long page the person feels.
    void showPage(const QString &key, const QString &identity,
                  const std::function<QWidget *(QWidget *parent)> &create,
                  const std::function<void(QWidget *)> &update, const QMargins &inset);
    // Pages of this key, once another destination is chosen, are hidden and
    // kept for the next visit instead of deleted: coming back to the key (with
    // the same identity) shows that page again at once, `update` giving it the
    // new arguments, where making it anew would stop the window a while.
    void keepPageWhenLeft(const QString &key);
    // Shows the stand-in page of a feature, giving it the new arguments when kept.
    void showPlaceholder(const QString &key, const QString &identity, const QString &title,
                         const QStringList &arguments, const QMargins &inset);
    // The widget under the body (the bottom bar), or nullptr.
    void setBottomBar(QWidget *bar);
    // A floating button at the bottom right, or nullptr for none. While it
    // shows, the page ends above it (floatingReserve() pixels higher).
    void setFloatingButton(QWidget *button);
    int floatingReserve() const;

    NavigationDrawer *m_drawer;

public:
    // How far right of the page's inset every page's title begins (on the
    // inset itself): pages lay their titles out with margins of their own,
    // and the shell moves each page so that its title lies there.
    static constexpr int kTitleIndent = 0;
    // The title of a page: its first headline (a left-aligned label of 18 px
    // type or more near its top), or nullptr.
    static QLabel *pageTitle(QWidget *page);

private:
    // The floating button's distance from the window's edges, and the gap
    // between the page's end and the button's top.
    static constexpr int kFloatingMargin = 16;
    static constexpr int kFloatingGap = 8;

    void placeFloatingButton();
    void applyPageInset();
    // The pages left go (deleted later).
    void dropLeftPages();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QFrame *m_appBar;
    QHBoxLayout *m_appBarLayout;
    QWidget *m_leading = nullptr;
    QWidget *m_title = nullptr;
    QList<QPointer<QWidget>> m_actions;
    QHBoxLayout *m_bodyLayout;
    QVBoxLayout *m_rootLayout;
    QWidget *m_pageHolder;
    QVBoxLayout *m_pageLayout;
    QPointer<QWidget> m_sideNavigation;
    QPointer<QWidget> m_separator;
    QPointer<QWidget> m_bottomBar;
    QPointer<QWidget> m_floating;
    QMargins m_pageInset;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_syncButton;
    bool m_syncCompact = false;
    QString m_pageKey;
    QString m_pageIdentity;
    // The pages kept while others show, by key, and the keys whose pages are.
    struct KeptPage
    {
        QPointer<QWidget> page;
        QString identity;
    };
    QHash<QString, KeptPage> m_keptPages;
    // The pages left, hidden, until the page shown has painted.
    QList<QPointer<QWidget>> m_leftPages;
    QTimer *m_leftTimer;
    QSet<QString> m_keepWhenLeft;
    int m_sizeClass = -1;
    bool m_insetQueued = false;
    bool m_rearranging = false;
};
