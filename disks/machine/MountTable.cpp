/*
 * Parses a mountinfo file through libmount and copies each row into a MountEntry, so that no entry
 * points into libmount's memory. The table and its iterator last only for the call, and their
 * deleters release them on every return. The option lookup also decides here whether a row is
 * read-only.
 */
#include "machine/MountTable.h"

#include <libmount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/sysmacros.h>

namespace disks {

namespace {

struct TableDeleter {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterDeleter {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

// libmount gives null for a field the row lacks, and a std::string must not be built from null.
std::string text(const char* value) { return value ? value : ""; }

}  // namespace

bool hasMountOption(const std::string& options, const std::string& name) {
    if (options.empty()) return false;
    char* value = nullptr;
    std::size_t size = 0;
    // 0 means found; a list that cannot be parsed counts as lacking the option.
    return mnt_optstr_get_option(options.c_str(), name.c_str(), &value, &size) == 0;
}

Result<std::vector<MountEntry>> readMountTable(const std::string& path) {
    std::unique_ptr<libmnt_table, TableDeleter> table(mnt_new_table());
    std::unique_ptr<libmnt_iter, IterDeleter> iter(mnt_new_iter(MNT_ITER_FORWARD));
    if (!table || !iter) return Failure{0, "out of memory"};
    const int rc = mnt_table_parse_file(table.get(), path.c_str());
    // libmount returns errno negated: -2 is reported as 2 (ENOENT).
    if (rc != 0) return Failure{rc < 0 ? -rc : EINVAL, path + ": cannot be read"};
    std::vector<MountEntry> entries;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        MountEntry entry;
        entry.source = text(mnt_fs_get_source(fs));
        entry.target = text(mnt_fs_get_target(fs));
        entry.fsType = text(mnt_fs_get_fstype(fs));
        entry.fsRoot = text(mnt_fs_get_root(fs));
        // Unlike the strings of the getters above, this one is a new allocation the caller must
        // free, once it is copied.
        char* options = mnt_fs_strdup_options(fs);
        entry.options = text(options);
        std::free(options);
        const dev_t device = mnt_fs_get_devno(fs);
        entry.major = ::major(device);
        entry.minor = ::minor(device);
        entry.mountId = std::max(0, mnt_fs_get_id(fs));
        // A filesystem is read-only when either the mount or its superblock says so
        // (ext4 remounts its superblock read-only after errors).
        entry.readOnly = hasMountOption(text(mnt_fs_get_vfs_options(fs)), "ro") ||
                         hasMountOption(text(mnt_fs_get_fs_options(fs)), "ro");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace disks
