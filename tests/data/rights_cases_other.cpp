// Rows of the rights table: announcements and the remaining stores.

#include "rights_world.h"

#include "data/announcements/announcement_store.h"
#include "data/auth_store.h"
#include "data/chat/chat_store.h"
#include "data/hse/hse_store.h"

namespace {

// Being in an unnamed namespace, this helper can share its name with those of the other tables
// without clashing at link time. The outer function may consult the actor, which the chat rows
// need because their data depends on who is acting.
WriteCase row(const char *store, const char *operation, const char *variant,
              std::function<std::function<void()>(RightsWorld &, Actor)> prepare, QSet<Actor> allowed)
{
    return WriteCase{QString::fromLatin1(store), QString::fromLatin1(operation),
                     QString::fromUtf8(variant), std::move(prepare), std::move(allowed)};
}

// The store is returned by value, so each use gets its own ChatStore object. A thread created
// through one must be visible through the next, which is why the rows pass ids around and not
// store objects.
ChatStore chat()
{
    return LocalDatabase::instance().chat();
}

// A private chat between two people, with a message of the first, written as
// the first. Returns the thread and the message.
std::pair<QString, QString> privateChat(RightsWorld &w, const QString &first, const QString &second)
{
    // The session is shared by the whole process, so the current user is remembered before it is
    // replaced. The optional also covers the case in which nobody was signed in.
    const std::optional<AppUser> saved = LocalDatabase::instance().currentUser();
    // The result is discarded: the call is here for its effect on the session. sendChatMessage
    // receives no author, so the first person has to be the current user before the message is
    // sent.
    LocalDatabase::instance().auth().getActiveUserById(first, true);
    // Order matters: the thread must exist before the message, and both steps run as the first
    // person. With workers A and B, privateChat(w, A, B) yields a message by A that B has
    // received.
    const QString thread = chat().ensurePrivateThread(first, second);
    const QString message = chat().sendChatMessage(thread, QStringLiteral("hola"));
    // The earlier session returns before the ids are handed back. Otherwise the tested call could
    // run as the first person instead of the actor, and a row about someone else's message would
    // look like one about his own.
    LocalDatabase::instance().setCurrentUser(saved);
    (void)w;
    // Thread first, message second. Both are QStrings, so a row that takes .first where it needs
    // .second still compiles and tests the wrong id.
    return {thread, message};
}

} // namespace

QList<WriteCase> RightsWorld::otherCases()
{
    const char *kAnnouncements = "AnnouncementStore";
    return {
        // Announcements: those who manage the branch, and its HSE coordination.
        row(kAnnouncements, "createAnnouncement", "", [](RightsWorld &w, Actor) {
            // No preparation is needed, since the call refers to nothing but the branch. The set
            // is spelled out because it includes Level1 and Level1B besides the administrators.
            return [&w] {
                LocalDatabase::instance().announcements().createAnnouncement(
                    w.norte, QStringLiteral("aviso"), QStringLiteral("texto"),
                    QStringLiteral("BRANCH"), QString(), QString(), QString());
            };
        }, {SuperAdmin, AdminHere, Level1, Level1B}),
        row(kAnnouncements, "markAnnouncementRead", "own", [](RightsWorld &w, Actor) {
            // Preparation makes the announcement and leaves the reader open; the reader is whoever
            // is signed in when the call runs.
            const QString id = w.addAnnouncement(w.norte);
            return [id] {
                LocalDatabase &db = LocalDatabase::instance();
                db.announcements().markAnnouncementRead(id, db.currentUser()->id);
            };
        }, everybody()),
        // Nobody marks an announcement read in another user's name.
        row(kAnnouncements, "markAnnouncementRead", "for another user", [](RightsWorld &w, Actor) {
            // The reader is a new worker of the same branch as the announcement, so he could read
            // it himself. What remains as a reason for refusal is that the actor is not that
            // worker.
            const QString id = w.addAnnouncement(w.norte);
            const QString other = w.addWorker(w.norte);
            return [id, other] {
                LocalDatabase::instance().announcements().markAnnouncementRead(id, other);
            };
        }, nobody()),

        // Chats: everything is done in the signed-in person's own name. The
        // built-in super administrator belongs to no company and has no chats.
        row("ChatStore", "ensurePrivateThread", "own", [](RightsWorld &w, Actor actor) {
            // The actor's id is fetched during preparation and passed as the first participant, so
            // he opens the chat in his own name with a worker who has no earlier thread with him.
            const QString me = w.userOf(actor);
            const QString other = w.addWorker(w.norte);
            return [me, other] { chat().ensurePrivateThread(me, other); };
        }, allBut({SuperAdmin})),
        row("ChatStore", "ensurePrivateThread", "between two others", [](RightsWorld &w, Actor) {
            // Two new workers guarantee that the actor is neither participant, whatever his level.
            const QString first = w.addWorker(w.norte);
            const QString second = w.addWorker(w.norte);
            return [first, second] { chat().ensurePrivateThread(first, second); };
        }, nobody()),
        row("ChatStore", "sendChatMessage", "own chat", [](RightsWorld &w, Actor actor) {
            // The other worker opens the chat and writes first, so the actor replies as the second
            // participant. For SuperAdmin no chat is built and the thread id is empty; the call is
            // still made and is expected to be refused.
            const QString other = w.addWorker(w.norte);
            const QString thread =
                actor == SuperAdmin ? QString() : privateChat(w, other, w.userOf(actor)).first;
            return [thread] { chat().sendChatMessage(thread, QStringLiteral("respuesta")); };
        }, allBut({SuperAdmin})),
        row("ChatStore", "sendChatMessage", "others' chat", [](RightsWorld &w, Actor) {
            // Both participants are new workers, so the actor is outside the thread and his
            // message must not enter it.
            const QString thread = privateChat(w, w.addWorker(w.norte), w.addWorker(w.norte)).first;
            return [thread] { chat().sendChatMessage(thread, QStringLiteral("intruso")); };
        }, nobody()),
        row("ChatStore", "editChatMessage", "own message", [](RightsWorld &w, Actor actor) {
            // The actor is passed as the first person, which makes him the author of the message.
            // Swapping the two arguments would turn this row into the case of another's message.
            const QString message = actor == SuperAdmin
                                        ? QString()
                                        : privateChat(w, w.userOf(actor), w.addWorker(w.norte)).second;
            return [message] { chat().editChatMessage(message, QStringLiteral("corregido")); };
        }, allBut({SuperAdmin})),
        row("ChatStore", "editChatMessage", "another's message", [](RightsWorld &w, Actor) {
            // The author is a worker other than the actor, and so is the recipient. Managing the
            // branch gives no right over what others wrote, hence nobody().
            const QString message = privateChat(w, w.addWorker(w.norte), w.addWorker(w.norte)).second;
            return [message] { chat().editChatMessage(message, QStringLiteral("cambiado")); };
        }, nobody()),
        row("ChatStore", "deleteChatMessageForAll", "own message", [](RightsWorld &w, Actor actor) {
            // Same arrangement as for editing: the actor must be the author, because this deletion
            // affects the other participant too.
            const QString message = actor == SuperAdmin
                                        ? QString()
                                        : privateChat(w, w.userOf(actor), w.addWorker(w.norte)).second;
            return [message] { chat().deleteChatMessageForAll(message); };
        }, allBut({SuperAdmin})),
        row("ChatStore", "deleteChatMessageForAll", "another's message", [](RightsWorld &w, Actor) {
            // The message is real and still present, so the refusal has to come from the
            // authorship and not from a missing id.
            const QString message = privateChat(w, w.addWorker(w.norte), w.addWorker(w.norte)).second;
            return [message] { chat().deleteChatMessageForAll(message); };
        }, nobody()),
        row("ChatStore", "deleteChatMessageForMe", "own", [](RightsWorld &w, Actor actor) {
            // Here the actor is the second person, so the message is one he received. Hiding it
            // from himself does not require being its author, in contrast to
            // deleteChatMessageForAll.
            const QString me = w.userOf(actor);
            const QString message =
                actor == SuperAdmin ? QString() : privateChat(w, w.addWorker(w.norte), me).second;
            return [message, me] { chat().deleteChatMessageForMe(message, me); };
        }, allBut({SuperAdmin})),
        row("ChatStore", "deleteChatMessageForMe", "for another user", [](RightsWorld &w, Actor) {
            // The reader does belong to the chat and could hide the message for himself. The call
            // is refused because the actor is passing an id that is not his.
            const QString reader = w.addWorker(w.norte);
            const QString message = privateChat(w, w.addWorker(w.norte), reader).second;
            return [message, reader] { chat().deleteChatMessageForMe(message, reader); };
        }, nobody()),
        row("ChatStore", "markChatThreadRead", "own", [](RightsWorld &w, Actor actor) {
            // The set is everybody(), so SuperAdmin is expected to get through even though his
            // thread and message ids are empty strings. For the others the actor is the recipient
            // of the one message marked as read.
            const QString me = w.userOf(actor);
            const auto [thread, message] = actor == SuperAdmin
                                               ? std::pair<QString, QString>()
                                               : privateChat(w, w.addWorker(w.norte), me);
            // The bindings are copied into named captures because C++17 does not let a lambda
            // capture structured bindings directly.
            return [thread = thread, message = message, me] {
                chat().markChatThreadRead(thread, me, {message});
            };
        }, everybody()),
        row("ChatStore", "markChatThreadRead", "for another user", [](RightsWorld &w, Actor) {
            // Reader, thread and message fit together, so the call would be valid if the reader
            // made it; made by any actor it speaks for someone else.
            const QString reader = w.addWorker(w.norte);
            const auto [thread, message] = privateChat(w, w.addWorker(w.norte), reader);
            return [thread = thread, message = message, reader] {
                chat().markChatThreadRead(thread, reader, {message});
            };
        }, nobody()),
    };
}

// Rows of the rights table: HSE records and the pre-operational format of vehicles.
QList<WriteCase> RightsWorld::hseCases()
{
    const char *kHse = "HseStore";
    // Builds a record of Norte for the given assignees. The rows capture this lambda by value,
    // since the local variable no longer exists when their preparation runs.
    const auto record = [](RightsWorld &w, const QStringList &assignees) {
        HseRecordInput input;
        input.branchId = w.norte;
        input.recordType = QStringLiteral("CHARLA");
        input.title = w.unique(QStringLiteral("CHARLA "));
        input.assigneeIds = assignees;
        return input;
    };
    return {
        row(kHse, "createHseRecord", "", [record](RightsWorld &w, Actor) {
            // The assignee list is empty, so the row is about creating the record alone. Level1B
            // and Level1BB are allowed but Level1 is not, which differs from the announcements.
            const HseRecordInput input = record(w, {});
            return [input] { LocalDatabase::instance().hse().createHseRecord(input); };
        }, {SuperAdmin, AdminHere, Level1B, Level1BB}),
        // An assignment is completed by the person it was given to.
        row(kHse, "completeHseAssignment", "own", [record](RightsWorld &w, Actor actor) {
            // The actor is the sole assignee. Actors who may not create records are still expected
            // to complete theirs, so the preparation has to run under a user whom createHseRecord
            // accepts.
            const QString me = w.userOf(actor);
            const QString id =
                LocalDatabase::instance().hse().createHseRecord(record(w, {me}));
            return [id, me] { LocalDatabase::instance().hse().completeHseAssignment(id, me); };
        }, everybody()),
        row(kHse, "completeHseAssignment", "another user's", [record](RightsWorld &w, Actor) {
            // The assignment belongs to a new worker. Even those who may create the record cannot
            // complete it for him, though they pass his correct id.
            const QString other = w.addWorker(w.norte);
            const QString id =
                LocalDatabase::instance().hse().createHseRecord(record(w, {other}));
            return [id, other] {
                LocalDatabase::instance().hse().completeHseAssignment(id, other);
            };
        }, nobody()),
        // The branch's HSE coordination decides which vehicles carry the format.
        row(kHse, "associateAssetPreoperational", "", [](RightsWorld &w, Actor) {
            // The item is added as a VEHICLE of Norte, so neither its type nor its branch stands
            // in the way of the association.
            const QString vehicle = w.addItem(w.norte, QStringLiteral("VEHICLE"));
            return [vehicle] {
                LocalDatabase::instance().hse().associateAssetPreoperational(vehicle);
            };
        }, {SuperAdmin, AdminHere, Level1B}),
        row(kHse, "removeAssetPreoperational", "", [](RightsWorld &w, Actor) {
            // The format is associated during preparation so that there is something to remove.
            // The set equals that of the previous row: whoever may attach the format may also take
            // it off.
            const QString vehicle = w.addItem(w.norte, QStringLiteral("VEHICLE"));
            LocalDatabase::instance().hse().associateAssetPreoperational(vehicle);
            return [vehicle] { LocalDatabase::instance().hse().removeAssetPreoperational(vehicle); };
        }, {SuperAdmin, AdminHere, Level1B}),
    };
}
