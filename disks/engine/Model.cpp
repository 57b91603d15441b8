#include "Model.h"

namespace disks {

bool isHeavy(StepKind kind) {
    switch (kind) {
    case StepKind::BtrfsScrub:
    case StepKind::XfsOnlineScrub:
    case StepKind::Ext4Defrag:
    case StepKind::BtrfsDefrag:
    case StepKind::XfsFsr:
    case StepKind::BtrfsBalance: return true;
    default: return false;
    }
}

}  // namespace disks
