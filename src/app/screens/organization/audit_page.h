#pragma once

#include "models/audit_log.h"

#include <QFontMetrics>
#include <QList>
#include <QWidget>

class QListWidget;
class QStackedLayout;
class SectionHeader;

// "TRAZABILIDAD": the newest entries of the audit trail, all of them or those
// made by the users of one branch. Read at start and again only when the
// shell hands a new refresh number or another branch.
class AuditPage : public QWidget
{
    Q_OBJECT
public:
    // A null branchId shows every entry.
    AuditPage(int refreshToken, const QString &branchId = QString(), QWidget *parent = nullptr);

    // The shell's new arguments; the trail is read again only when one changed.
    void setArguments(int refreshToken, const QString &branchId);

    int refreshToken() const { return m_token; }
    QString branchId() const { return m_branchId; }
    QList<AuditLog> entries() const { return m_entries; }
    // How many times the trail was read (each read is one query).
    int readCount() const { return m_reads; }
    QListWidget *list() const { return m_list; }

    // A stored ISO-8601 time as the program writes moments (local time);
    // unreadable text as stored.
    static QString localTime(const QString &iso);
    // "actor · time" in `width` pixels of `metrics`: the time always whole,
    // the actor's name cut with an ellipsis where the two do not fit.
    static QString subtitleLine(const QString &actor, const QString &time, const QFontMetrics &metrics,
                                int width);

    void reload();

private:
    int m_token;
    QString m_branchId;
    QList<AuditLog> m_entries;
    int m_reads = 0;
    SectionHeader *m_header;
    QStackedLayout *m_body;
    QListWidget *m_list;
};
