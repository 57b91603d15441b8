#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// A private dbus-daemon standing in for the system bus, listening in `folder`,
// with the given <policy> lines, so that no test ever reaches the real one.
class PrivateSystemBus {
public:
    PrivateSystemBus(const QString& folder, const QByteArray& policy);
    ~PrivateSystemBus();

    // "" when the daemon did not start.
    QString address() const { return address_; }
    // The environment of a process that should find this bus as its system bus.
    QProcessEnvironment environment() const;
    // Waits until `name` is on the bus, or `service` has ended, or 15 s passed.
    bool waitForName(const QString& name, const QProcess& service) const;

private:
    QProcess daemon_;
    QString address_;
};

// Waits until `name` is on the bus at `address`, or `service` has ended, or 15 s passed.
bool waitForBusName(const QString& address, const QString& name, const QProcess& service);

// Ends a helper process: politely first, then for good.
void endProcess(QProcess& process);
