#pragma once
// Work that runs on the window's thread for longer than a person waits without a sign, such as
// copying a large file. For its first half second nothing changes. After that the wait cursor
// shows, and each step() keeps the windows painted by dispatching the waiting events, while
// every input event (mouse, keys, wheel, touch, drag and drop) is dropped, so no click, key or
// drop starts anything meanwhile; input that arrives during the work does not run afterwards
// either.

#include <QElapsedTimer>
#include <QObject>

class TLongWork : public QObject {
    Q_OBJECT
public:
    TLongWork();
    ~TLongWork() override;
    TLongWork(const TLongWork&) = delete;
    TLongWork& operator=(const TLongWork&) = delete;

    // Call often. True once the work has run longer than the grace period; the caller may then
    // show how far it got, and events are dispatched at most every few milliseconds.
    bool step();

    // How long work may run before it counts as long; tests shorten it.
    static void setGraceMs(int ms);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QElapsedTimer m_running;
    QElapsedTimer m_sinceDispatch;
    bool m_long = false;
};
