#pragma once

#include "models/announcement.h"
#include "models/app_user.h"
#include "widgets/overlay_dialog.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;
struct WorkOrderPlace;

// One announcement read in full: title, body, where its attachment stands
// and its author. Offers no way to open the file.
class AnnouncementDialog : public OverlayDialog
{
    Q_OBJECT
public:
    AnnouncementDialog(QWidget *anchor, const Announcement &announcement);

    // "ARCHIVO ADJUNTO DISPONIBLE EN ESTE DISPOSITIVO" when the file is here,
    // "ARCHIVO ADJUNTO PENDIENTE DE SINCRONIZACIÓN" for a sync marker or a
    // missing file; empty without attachment.
    static QString attachmentText(const QString &path);
};

// The first destination of field workers and HSE technicians: greeting, the
// worker's orders with the worker's role in each, the newest active
// announcements (opening one marks it read), publishing for coordinators and
// the history. Reloads everything at each rebuild.
class WorkerHomePage : public QWidget
{
    Q_OBJECT
public:
    WorkerHomePage(const AppUser &user, std::function<void()> changed, QWidget *parent = nullptr);

    void rebuild();
    // A job role name (else manual title) holding "COORDINADOR" anywhere.
    static bool canPublish(const AppUser &user);
    // "LÍDER EXTRA", "EXTRAORDINARIO", "APOYO", "JEFE/LÍDER" or "PRINCIPAL".
    static QString roleChipText(const std::optional<WorkOrderPlace> &place);

    void openAnnouncement(const Announcement &announcement);
    void openHistory();
    void openPublishing();
    AnnouncementDialog *announcementDialog() const { return m_dialog; }

private:
    AppUser m_user;
    std::function<void()> m_changed;
    QWidget *m_body = nullptr;
    QPointer<AnnouncementDialog> m_dialog;
};

// Every announcement addressed to the worker, expired ones included, as
// given; a tap marks one read and shows it.
class AnnouncementHistoryPage : public QWidget
{
    Q_OBJECT
public:
    AnnouncementHistoryPage(const AppUser &user, const QList<Announcement> &announcements,
                            QWidget *parent = nullptr);
    void open(const Announcement &announcement);

private:
    AppUser m_user;
};
