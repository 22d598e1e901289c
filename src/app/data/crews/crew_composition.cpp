/*
 * Matches crew members to the places of a crew type, working only on the records passed in. Each
 * slot is expanded into one unit per place, and a unit takes a member out of a shrinking copy of
 * the list, so nobody is placed twice. The exact arrangement judges members by a kind recomputed
 * from their job role and gives up at the first unit it cannot fill. The looser one goes by the
 * stored kind and leaves such units out of the result.
 */
#include "data/crews/crew_composition.h"

namespace crew_composition {

namespace {

const QString kLeader = QStringLiteral("LEADER");
const QString kHse = QStringLiteral("HSE");
const QString kSupport = QStringLiteral("SUPPORT");
const QString kWorker = QStringLiteral("WORKER");

// The slot pointer refers into the caller's CrewType, so a unit must not outlive it.
struct Unit
{
    const CrewTypeSlot *slot;
    QString key;
};

} // namespace

QString slotUnitKey(const QString &slotId, qint64 index)
{
    return slotId + QLatin1Char(':') + QString::number(index);
}

// The order of the tests is the rule: a stored LEADER stays leader even with an HSE job role. A
// stored HSE counts only when no job role is known, so an HSE member whose job role doesn't
// mention HSE ends as WORKER, as does any unknown kind.
QString realCrewMemberKind(const CrewMember &member, const JobRoleFactsById &roles)
{
    if (member.roleKind == kLeader)
        return kLeader;
    if (!member.slotJobRoleId.isEmpty()) {
        const auto role = roles.constFind(member.slotJobRoleId);
        if (role != roles.constEnd() &&
            (role->areaCode.toUpper() == kHse || role->name.toUpper().contains(kHse)))
            return kHse;
    }
    if (member.jobRoleName.toUpper().contains(kHse))
        return kHse;
    if (member.slotJobRoleId.isEmpty() && member.jobRoleName.isEmpty() && member.roleKind == kHse)
        return kHse;
    if (member.roleKind == kSupport)
        return kSupport;
    return kWorker;
}

std::optional<CrewPlacement> exactCrewArrangement(const CrewType &type,
                                                  const QList<CrewMember> &members,
                                                  const JobRoleFactsById &roles)
{
    if (type.expectedPeople() != members.size())
        return std::nullopt;
    // Units bound to a job role choose first. With members A (role R) and B (no role), an open
    // worker unit served first would take A and leave the R unit without a match.
    QList<Unit> withRole;
    QList<Unit> anyRole;
    for (const CrewTypeSlot &slot : type.typeSlots) {
        for (qint64 k = 0; k < slot.quantity; ++k) {
            Unit unit{&slot, slotUnitKey(slot.id, k)};
            (slot.jobRoleId.isEmpty() ? anyRole : withRole).append(unit);
        }
    }
    QList<CrewMember> remaining = members;
    QList<QString> kinds;
    kinds.reserve(remaining.size());
    for (const CrewMember &member : remaining)
        kinds.append(realCrewMemberKind(member, roles));

    CrewPlacement placement;
    for (const Unit &unit : withRole + anyRole) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < remaining.size() && found < 0; ++i) {
            const QString &kind = kinds.at(i);
            bool accepts;
            if (unit.slot->kind == kHse)
                accepts = kind == kHse;
            else if (unit.slot->kind == kLeader)
                accepts = kind == kLeader;
            else
                accepts = kind != kLeader && kind != kHse;
            if (accepts && !unit.slot->jobRoleId.isEmpty())
                accepts = remaining.at(i).slotJobRoleId == unit.slot->jobRoleId;
            if (accepts)
                found = i;
        }
        if (found < 0)
            return std::nullopt;
        placement.insert(unit.key, remaining.takeAt(found));
        // kinds runs parallel to remaining, so both must lose the same index.
        kinds.removeAt(found);
    }
    if (!remaining.isEmpty())
        return std::nullopt;
    return placement;
}

CrewPlacement arrangeCrewMembers(const CrewType &type, const QList<CrewMember> &members)
{
    QList<CrewMember> remaining = members;
    CrewPlacement placement;
    for (const CrewTypeSlot &slot : type.typeSlots) {
        const bool leaderSlot = slot.kind == kLeader;
        for (qint64 k = 0; k < slot.quantity; ++k) {
            // The one limit no pass relaxes: leaders go only to leader slots and others never do.
            const auto allowed = [&](const CrewMember &member) {
                return leaderSlot == (member.roleKind == kLeader);
            };
            qsizetype found = -1;
            for (qsizetype i = 0; i < remaining.size() && found < 0; ++i) {
                const CrewMember &m = remaining.at(i);
                if (allowed(m) && (m.slotJobRoleId.isEmpty() ? QString() : m.slotJobRoleId) ==
                                      (slot.jobRoleId.isEmpty() ? QString() : slot.jobRoleId))
                    found = i;
            }
            // Later passes run only while found is still -1: first equal job role (none matches
            // none), then equal stored kind, then anyone allowed.
            for (qsizetype i = 0; i < remaining.size() && found < 0; ++i) {
                if (allowed(remaining.at(i)) && remaining.at(i).roleKind == slot.kind)
                    found = i;
            }
            for (qsizetype i = 0; i < remaining.size() && found < 0; ++i) {
                if (allowed(remaining.at(i)))
                    found = i;
            }
            if (found >= 0)
                placement.insert(slotUnitKey(slot.id, k), remaining.takeAt(found));
        }
    }
    return placement;
}

} // namespace crew_composition
