/* The image's version record, filled in by the build. */
#ifndef KESTRUM_STARTUP_VERSION_H
#define KESTRUM_STARTUP_VERSION_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40

typedef struct {
  uint16_t magic;
  uint8_t major;
  uint8_t minor;
  const char* git_hash;
  const char* git_branch;
  const char* build_date;
  const char* version;
  uint8_t target;
  bool build_is_dirty;
  const char* firmware_origin;
  const char* git_origin;
} Version;

/* The built-in record. */
const Version* version_get(void);

/* Fields of `version`, or of the built-in record when given none. */
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_gitbranchnum(const Version* version);
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);

#ifdef __cplusplus
}
#endif

#endif
