/*
 * Keeps the image's single version record as a compile-time constant and exposes its fields
 * through C-callable getters. Each getter reads the record it is given, or the built-in one when
 * given null, so a caller can inspect another image's record the same way as its own.
 */
#include "startup/version.h"

#include "startup/version_build.h"

namespace {

// Positional initialization, so the values must follow the field order of Version.
constexpr Version kVersion = {
    VERSION_MAGIC,
    1,
    1,
    KESTRUM_GIT_HASH,
    KESTRUM_GIT_BRANCH,
    KESTRUM_BUILD_DATE,
    KESTRUM_VERSION_TEXT,
    KESTRUM_HW_TARGET,
    KESTRUM_BUILD_IS_DIRTY,
    "Official",
    KESTRUM_GIT_ORIGIN,
};

const Version& record(const Version* version) { return version ? *version : kVersion; }

}  // namespace

extern "C" {

const Version* version_get(void) { return &kVersion; }
const char* version_get_githash(const Version* version) { return record(version).git_hash; }
const char* version_get_gitbranch(const Version* version) { return record(version).git_branch; }
// Returns "0" for any record, because the record has no field for it.
const char* version_get_gitbranchnum(const Version*) { return "0"; }
const char* version_get_builddate(const Version* version) { return record(version).build_date; }
const char* version_get_version(const Version* version) { return record(version).version; }
uint8_t version_get_target(const Version* version) { return record(version).target; }
bool version_get_dirty_flag(const Version* version) { return record(version).build_is_dirty; }

}  // extern "C"
