#pragma once

#include <QtGlobal>

// How many times longer the fault tests run: TIDEWICK_SOAK (1 when unset).
inline int soakFactor() {
    const int factor = qEnvironmentVariableIntValue("TIDEWICK_SOAK");
    return factor > 0 ? factor : 1;
}
