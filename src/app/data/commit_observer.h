#pragma once

// Told of every commit of this process's connections: before it is written,
// while the committing connection holds the file's write lock (no other
// commit, of this process or another, lands until it ends), and once it is
// visible to readers. Runs on the committing thread inside its statement:
// must be quick, must not write, and must not use the committing connection.
// Tells the file name of the committing connection's main database.
class CommitObserver
{
public:
    virtual void beforeCommit(const char *file) = 0;
    virtual void afterCommit(const char *file) = 0;

protected:
    ~CommitObserver() = default;
};

// Adds or removes an observer; removing one waits for calls under way to it.
void addCommitObserver(CommitObserver *observer);
void removeCommitObserver(CommitObserver *observer);
