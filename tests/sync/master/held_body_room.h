#pragma once

// The room of request bodies (HttpHeldBody) for tests that cannot include the
// HTTP service's header beside the sync fixture (both name an HttpReply):
// set for a test's length and put back as it was after.

#include <QtGlobal>

class HeldBodyRoom
{
public:
    // memoryBytes: the budget of bodies held in memory; keepFreeBytes: the
    // free space a spool leaves on its disk.
    HeldBodyRoom(qint64 memoryBytes, qint64 keepFreeBytes);
    ~HeldBodyRoom();
    HeldBodyRoom(const HeldBodyRoom &) = delete;
    HeldBodyRoom &operator=(const HeldBodyRoom &) = delete;

    static qint64 bytesInMemory();
    static qint64 bytesSpooled();
    static int spoolFiles();

private:
    qint64 m_memoryBytes;
    qint64 m_spoolBytes;
    qint64 m_keepFreeBytes;
};
