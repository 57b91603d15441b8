#include "broker/BrokerLog.h"

void brokerLog(const QString& line, std::FILE* out) {
    // A journal that cannot be written to has no one left to tell.
    std::fprintf(out, "tidewick-broker: %s\n", line.toLocal8Bit().constData());
    std::fflush(out);
}
