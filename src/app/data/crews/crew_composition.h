#pragma once

// How the members of a crew fill the slots of a crew type: the real kind of a
// member, the exact arrangement that decides which type a crew has, and the
// looser placement the crew editor shows. Pure rules over records; the store
// gives them the job roles they need.

#include "models/crew_member.h"
#include "models/crew_type.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace crew_composition {

// A slot unit's key: "<slot id>:<k>" for the k-th place of the slot.
QString slotUnitKey(const QString &slotId, qint64 index);

// Slot-unit key → the member placed there.
using CrewPlacement = QHash<QString, CrewMember>;

// What the rules read of a job role.
struct JobRoleFacts
{
    QString name;
    QString areaCode;
};
using JobRoleFactsById = QHash<QString, JobRoleFacts>;

// "LEADER", "HSE", "SUPPORT" or "WORKER": the stored kind corrected by the
// member's job role (an HSE job role makes an HSE member).
QString realCrewMemberKind(const CrewMember &member, const JobRoleFactsById &roles);

// A placement that fills every unit of the type with exactly the given
// members (greedy first fit, units that need a job role first), or none.
std::optional<CrewPlacement> exactCrewArrangement(const CrewType &type,
                                                  const QList<CrewMember> &members,
                                                  const JobRoleFactsById &roles);

// The editor's placement: each unit takes the first remaining member of a
// compatible kind, preferring one of the slot's job role, then of its kind.
// Units may stay empty and members may be left over; never fails.
CrewPlacement arrangeCrewMembers(const CrewType &type, const QList<CrewMember> &members);

} // namespace crew_composition
