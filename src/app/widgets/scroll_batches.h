#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QScrollArea;
class QTimer;

// A long list of cards built a batch at a time inside a scroll area: the first
// batch when the list is set, the next ones while what is built does not reach
// a screen below the part in view (scrolling down, a taller window, a first
// batch too short to scroll). A hidden list builds nothing more until shown.
class ScrollBatches : public QObject
{
    Q_OBJECT
public:
    // `build(first, end)` adds entries first..end-1 of the list to the page,
    // in order (one call per batch, so a batch can read what it needs at once).
    ScrollBatches(QScrollArea *scroll, int batchSize,
                  std::function<void(int first, int end)> build);

    // A new list of `count` entries (the page removed the old cards): builds
    // the first batch, or `atLeast` entries when more (the ones shown before a
    // reload keep being shown).
    void reset(int count, int atLeast = 0);
    // Builds the next batch.
    void buildMore();

    int built() const { return m_built; }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUpTo(int end);
    void scheduleCheck();
    void check();

    QPointer<QScrollArea> m_scroll;
    QTimer *m_checkTimer;
    int m_batchSize;
    std::function<void(int, int)> m_build;
    int m_count = 0;
    int m_built = 0;
};
