#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// Turns ending signals (SIGTERM: the session ending, a kill from the task
// list; SIGINT: Ctrl-C) into a Qt signal delivered on the user-interface
// thread, so that they run the same handling as any other stop or close
// request. One at a time in a process.
class TerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(std::initializer_list<int> numbers = {SIGTERM}, QObject* parent = nullptr);
    ~TerminationSignal() override;

signals:
    void requested();

private:
    QSocketNotifier* notifier_ = nullptr;
    std::vector<int> numbers_;
};
