#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM (the session ending, a kill from the task list) into a Qt
// signal delivered on the user-interface thread, so that it runs the same
// close handling as any other close request.
class TerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

signals:
    void requested();

private:
    QSocketNotifier* notifier_ = nullptr;
};
