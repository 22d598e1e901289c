/*
 * Changes the limits shared by all HttpHeldBody objects and restores the ones found at
 * construction. Overlapping instances must therefore end in reverse order, or an outdated room is
 * put back.
 */
#include "held_body_room.h"

#include "sync/master/http_service.h"

HeldBodyRoom::HeldBodyRoom(qint64 memoryBytes, qint64 keepFreeBytes)
{
    const HttpBodyRoom before = HttpHeldBody::room();
    m_memoryBytes = before.memoryBytes;
    m_spoolBytes = before.spoolBytes;
    m_keepFreeBytes = before.keepFreeBytes;
    // The spool limit is passed on as found.
    HttpHeldBody::setRoom(HttpBodyRoom{memoryBytes, before.spoolBytes, keepFreeBytes});
}

HeldBodyRoom::~HeldBodyRoom()
{
    HttpHeldBody::setRoom(HttpBodyRoom{m_memoryBytes, m_spoolBytes, m_keepFreeBytes});
}

qint64 HeldBodyRoom::bytesInMemory()
{
    return HttpHeldBody::bytesInMemory();
}

qint64 HeldBodyRoom::bytesSpooled()
{
    return HttpHeldBody::bytesSpooled();
}

int HeldBodyRoom::spoolFiles()
{
    return HttpHeldBody::spoolFiles();
}
