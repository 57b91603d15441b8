#include "BrokerJobs.h"

namespace broker {

QStringList jobNames() { return {"check", "defrag-files", "defrag-full", "defrag-freespace"}; }

std::optional<QString> unitForJob(const QString& job) {
    // Compared whole against the fixed list: a caller's text never becomes part
    // of a unit name unless it is one of these.
    for (const QString& name : jobNames())
        if (job == name) return "tidewick-" + name + ".service";
    return std::nullopt;
}

}  // namespace broker
