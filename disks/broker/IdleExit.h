#pragma once

#include <QObject>
#include <QTimer>

// Ends the broker once no call has been in hand for a while: the bus starts it
// again for the next one. `idle` fires after `idleMs` without a request in
// hand; `drained` once the last request has ended after that.
class IdleExit : public QObject {
    Q_OBJECT
public:
    explicit IdleExit(int idleMs, QObject* parent = nullptr);

    void begin();
    void end();
    // After `idle`: the process may end as soon as nothing is in hand.
    void leaveWhenDrained();

signals:
    void idle();
    void drained();

private:
    QTimer timer_;
    int inHand_ = 0;
    bool leaving_ = false;
};
