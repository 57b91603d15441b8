#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (the user logs out, the runner is ended, Ctrl-C)
// into a Qt signal on the main thread, where the job is stopped cleanly.
class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void requested();

private:
    QSocketNotifier* notifier_ = nullptr;
};
