#include "broker/RefusalLog.h"

#include "broker/BrokerLog.h"

RefusalLog::RefusalLog(std::FILE* out, int windowMs, QObject* parent) : QObject(parent), out_(out) {
    window_.setSingleShot(true);
    window_.setInterval(windowMs);
    connect(&window_, &QTimer::timeout, this, &RefusalLog::flush);
}

RefusalLog::~RefusalLog() { flush(); }

void RefusalLog::refused(const QString& caller, const QString& line) {
    if (!window_.isActive()) window_.start();
    const auto found = more_.find(caller);
    if (found != more_.end()) {
        ++found.value();
    } else if (more_.size() < kCallersWithLines) {
        more_.insert(caller, 0);
        write(line);
    } else {
        ++others_;
    }
}

void RefusalLog::flush() {
    for (auto it = more_.cbegin(); it != more_.cend(); ++it)
        if (it.value() > 0)
            write(QString("%1 more %2 refused for %3 in the last minute")
                      .arg(it.value())
                      .arg(it.value() == 1 ? "request" : "requests", it.key()));
    if (others_ > 0)
        write(QString("%1 %2 of other callers refused in the last minute")
                  .arg(others_)
                  .arg(others_ == 1 ? "request" : "requests"));
    more_.clear();
    others_ = 0;
    window_.stop();
}

void RefusalLog::write(const QString& line) { brokerLog(line, out_); }
