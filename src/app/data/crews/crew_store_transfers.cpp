// People moving between crews: the minimum crew rule and the transfer of
// incoming members out of the crews they are in now.

#include "data/crews/crew_store.h"
#include "data/crews/crew_store_support.h"
#include "data/local_database.h"
#include "data/workorders/work_order_store.h"

namespace {

const QString kMinimumCrew = QStringLiteral("UNA CUADRILLA DEBE CONSERVAR UN JEFE Y AL MENOS UN "
                                            "TRABAJADOR. PARA DISOLVERLA, USA ELIMINAR CUADRILLA.");

} // namespace

// Throws unless the list has at least two entries and exactly one of them is a LEADER. A leader
// alone fails on size, and two leaders with a worker fail on the leader count.
void CrewStore::assertMinimumCrew(const QList<CrewMemberDraft> &members)
{
    qsizetype leaders = 0;
    for (const CrewMemberDraft &member : members)
        leaders += member.roleKind == QLatin1String("LEADER");
    if (members.size() < 2 || leaders != 1)
        throw RuleError(kMinimumCrew);
}

// Works in three passes: group the incoming people by the crew they are in now, check every source
// crew, then close the old memberships. All refusals come before the first write. It opens no
// transaction here, so the caller must hold one if the closures, audits and queue entries are to
// succeed or fail together. Adding the people to the target crew is left to the caller.
void CrewStore::transferIncomingMembers(const QString &targetCrewId,
                                        const QList<CrewMemberDraft> &members,
                                        const QHash<QString, QString> &confirmedSources,
                                        const QString &now)
{
    QStringList people;
    for (const CrewMemberDraft &member : members)
        people.append(member.userId);
    assertNoneOpenInClosedCrew(people);

    QStringList sourceOrder;
    QHash<QString, QStringList> moving;
    for (const CrewMemberDraft &member : members) {
        const Row availability = workerCrewAvailability(member.userId, targetCrewId);
        const QString source = availability.text(QStringLiteral("crew_id"));
        // Nobody has to be released from another crew for this person.
        if (source.isEmpty())
            continue;
        // The caller confirms a move by naming the crew the person leaves. An absent entry reads
        // as an empty string, which never equals a source here, so an unconfirmed move and one
        // whose crew has changed since are both refused.
        if (confirmedSources.value(member.userId) != source)
            throw RuleError(QStringLiteral("CONFIRMA EL TRASLADO DE ") +
                            availability.text(QStringLiteral("full_name")) + QStringLiteral(": ") +
                            availability.text(QStringLiteral("label")) +
                            QStringLiteral(". LA ASIGNACIÓN PUDO HABER CAMBIADO."));
        // QHash has no stable order, so the list keeps the crews as first met: members from B, A,
        // B give B, A. The test must come before moving[source], which inserts the key.
        if (!moving.contains(source))
            sourceOrder.append(source);
        moving[source].append(member.userId);
    }
    if (sourceOrder.isEmpty())
        return;

    QHash<QString, CrewSummary> sources;
    for (const QString &sourceId : sourceOrder) {
        const std::optional<CrewSummary> source = getCrewById(sourceId);
        // A crew that can't be read stays out of sources, and the writing pass skips it for that
        // reason.
        if (!source)
            continue;
        const QStringList &leaving = moving.value(sourceId);
        for (const CrewMember &member : source->members) {
            if (member.roleKind == QLatin1String("LEADER") && leaving.contains(member.userId))
                throw RuleError(QStringLiteral("REEMPLAZA PRIMERO AL JEFE DE ") + source->name +
                                QStringLiteral(" ANTES DE TRASLADARLO."));
        }
        // Counts the whole group leaving at once: from a crew of four, two may go (4 - 2 = 2), but
        // three may not (4 - 3 = 1).
        if (source->members.size() - leaving.size() < 2)
            throw RuleError(source->name +
                            QStringLiteral(" QUEDARÍA CON MENOS DE DOS PERSONAS. AGREGA UN "
                                           "REEMPLAZO O ELIMINA ESA CUADRILLA."));
        // This copy predates the writes; the last pass takes the crew's name and leader from it.
        sources.insert(sourceId, *source);
    }

    Connection &c = m_db.db();
    const QString actor = m_db.actorId();
    for (const QString &sourceId : sourceOrder) {
        if (!sources.contains(sourceId))
            continue;
        const CrewSummary &source = sources[sourceId];
        const QStringList &leaving = moving.value(sourceId);
        // Memberships are ended, not deleted, so the history remains. The NULL test keeps earlier,
        // already closed rows of the same person from getting a new end date.
        for (const QString &userId : leaving)
            c.execute(QStringLiteral("UPDATE crew_memberships SET effective_until = ?, "
                                     "changed_by = ?, change_reason = 'TRASLADO CONFIRMADO' "
                                     "WHERE crew_id = ? AND user_id = ? AND effective_until IS "
                                     "NULL"),
                      {now, actor, sourceId, userId});
        // The closed rows travel only with a newer crew row.
        touchCrew(sourceId, now);
        // These run after the closures because they must see the reduced crew.
        // validateCrewVehicle, for one, drops the vehicle when its driver is among those who left;
        // run earlier, it would still find the driver in the crew.
        reconcileCrewType(sourceId);
        validateCrewVehicle(sourceId);
        syncPermanentCrewToOrders(sourceId);
        const QString count = QString::number(leaving.size());
        m_db.audit(QStringLiteral("TRANSFER"),
                   QStringLiteral("Trasladó ") + count + QStringLiteral(" integrante(s) desde ") +
                       source.name + QLatin1Char('.'),
                   sourceId, QStringLiteral("CREW"));
        m_db.queue(QStringLiteral("CREW"), sourceId, QStringLiteral("UPDATE"));
        // The leader in the copy is still the leader, since a leader among those leaving was
        // refused above.
        if (const std::optional<CrewMember> leader = source.leader())
            m_db.workOrders().notifyUser(leader->userId, QStringLiteral("CREW_TRANSFER"),
                                         QStringLiteral("TRASLADO DE PERSONAL"),
                                         QStringLiteral("SE TRASLADARON ") + count +
                                             QStringLiteral(" INTEGRANTE(S) A OTRA CUADRILLA."),
                                         sourceId, QStringLiteral("CREW"));
    }
}

// Stops at the first person who still has an open membership in a crew that is not ACTIVE, naming
// both in the message.
void CrewStore::assertNoneOpenInClosedCrew(const QStringList &userIds)
{
    Statement open(
        m_db.db(),
        QStringLiteral("SELECT u.full_name, c.name FROM crew_memberships m "
                       "JOIN crews c ON c.id = m.crew_id JOIN users u ON u.id = m.user_id "
                       "WHERE m.user_id = ? AND m.effective_until IS NULL AND "
                       "c.status <> 'ACTIVE' LIMIT 1"));
    for (const QString &userId : userIds) {
        // One prepared statement serves all the people, so it has to be reset before the next id
        // is bound.
        open.reset();
        open.bind(1, userId);
        if (open.step())
            throw RuleError(LocalDatabase::upper(open.column(0).toString()) +
                            QStringLiteral(" FIGURA AÚN EN LA CUADRILLA ELIMINADA ") +
                            LocalDatabase::upper(open.column(1).toString()) +
                            QStringLiteral(". SINCRONIZA CON EL NODO MAESTRO Y VUELVE A "
                                           "INTENTARLO."));
    }
}
