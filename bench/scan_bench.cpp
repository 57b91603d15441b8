// A filesystem's fragmentation measured in process, the two ways the engine
// can read its files, for the bench's rows of xfs and btrfs:
//   scan_bench walk TYPE MOUNT   the pinned walk, each file's extents by FIEMAP
//   scan_bench scan TYPE MOUNT   the filesystem's own tables (FileScan)
// Prints "files N figure F fragmented M seconds S" and exits 1 when the way
// could not read the filesystem.
#include "kernel/FileMap.h"
#include "kernel/FileScan.h"
#include "kernel/PinnedWalk.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace disks;

namespace {

void add(MeasureTally& sums, std::uint64_t size, const std::optional<FileLayout>& layout) {
    if (size == 0 || !layout) return;
    addLayout(sums, *layout, needsMoving(*layout));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "walk") != 0 && std::strcmp(argv[1], "scan") != 0)) {
        std::fprintf(stderr, "usage: scan_bench walk|scan TYPE MOUNT\n");
        return 2;
    }
    const std::string way = argv[1], type = argv[2], mountPoint = argv[3];
    MeasureTally sums;
    std::uint64_t files = 0;
    const auto start = std::chrono::steady_clock::now();
    if (way == "walk") {
        WalkRoot root;
        root.mountPoint = mountPoint;
        const WalkTally tally = walkPinned(root, WalkBounds{}, {}, [&](const PinnedFile& file) {
            const LayoutLimits limits = layoutLimitsFor(type, std::uint64_t(file.info->st_blksize));
            std::optional<FileLayout> layout;
            if (file.info->st_size)
                if (auto pieces = readFilePieces(file.fd)) layout = pieces->layout(limits);
            add(sums, std::uint64_t(file.info->st_size), layout);
            return true;
        });
        if (!tally.rootError.empty()) return std::fprintf(stderr, "%s\n", tally.rootError.c_str()), 1;
        files = tally.files;
    } else {
        ScanTarget target;
        target.fsType = type;
        target.mountPoint = mountPoint;
        std::string why;
        const auto scan = openFileScan(target, why);
        if (!scan) return std::fprintf(stderr, "%s cannot be scanned: %s\n", argv[3], why.c_str()), 1;
        const LayoutLimits limits = layoutLimitsFor(type, scan->blockSize());
        const ScanTally tally = scan->scan(0, ScanBounds{}, [&](const ScannedFile& file) {
            std::optional<FileLayout> layout;
            if (file.pieces) layout = file.pieces->layout(limits);
            add(sums, file.size, layout);
            return true;
        });
        if (!tally.error.empty()) return std::fprintf(stderr, "%s: %s\n", argv[3], tally.error.c_str()), 1;
        files = tally.files;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("files %llu figure %llu fragmented %llu seconds %.6f\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(fragmentationFigure(sums)),
                static_cast<unsigned long long>(sums.fragmentedFiles), seconds);
    return 0;
}
