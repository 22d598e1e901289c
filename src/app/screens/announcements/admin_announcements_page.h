#pragma once

#include "models/announcement.h"
#include "models/app_user.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QPushButton;
class QVBoxLayout;

// The branch's announcements, newest first, active and past ones, with the
// number of readers of each, who read it, and the way to publish a new one.
// The list is read again at every reload(); the shell calls it when it
// rebuilds, the page itself after a publication.
class AdminAnnouncementsPage : public QWidget
{
    Q_OBJECT
public:
    // Cards built at once; more follow as the list is scrolled to its end.
    static constexpr int kCardBatch = 40;

    AdminAnnouncementsPage(const AppUser &user, std::function<void()> onChanged,
                           QWidget *parent = nullptr);

    void setUser(const AppUser &user) { m_user = user; }
    const QList<Announcement> &announcements() const { return m_announcements; }
    int shownCards() const { return m_shown; }

    // The line under a card's body: audience, reads and author.
    static QString metaLine(const Announcement &announcement);
    // Whether the attachment can be opened on this node: a plain file inside
    // the archive. A file marker or a missing file is still to be synced.
    static bool attachmentAvailable(const QString &path);
    // The stored read time as the program writes moments (local time).
    static QString readTimeLabel(const QString &readAt);

public slots:
    void reload();
    // Opens the publication form; a publication reloads and tells the shell.
    void create();
    // The readers dialog of one announcement.
    void showReaders(const QString &announcementId);

private:
    void render();
    void addCards(int count);
    QWidget *card(const Announcement &announcement);

    AppUser m_user;
    std::function<void()> m_onChanged;
    QList<Announcement> m_announcements;
    int m_shown = 0;
    QVBoxLayout *m_layout;
    QPushButton *m_newButton;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_list;
    QVBoxLayout *m_cards = nullptr;
};
