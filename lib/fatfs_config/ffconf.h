/* FatFs configuration of the image: the SD card's two exFAT volumes, driven by the
 * storage thread alone. */
#define FFCONF_DEF 80286 /* FatFs R0.15 */

/* Functions: full read/write API with truncate, getfree, mkfs, fdisk, labels and expand
 * (a file's clusters taken in one run, for the resource unpack). */
#define FF_FS_READONLY 0
#define FF_FS_MINIMIZE 0
#define FF_USE_FIND 0
#define FF_USE_MKFS 1
#define FF_USE_FASTSEEK 0
#define FF_USE_EXPAND 1
#define FF_USE_CHMOD 0
#define FF_USE_LABEL 1
#define FF_USE_FORWARD 0
#define FF_USE_STRFUNC 0
#define FF_PRINT_LLI 0
#define FF_PRINT_FLOAT 0
#define FF_STRF_ENCODE 3

/* Names: long file names up to 255 characters, OEM code page 850. Working buffers from
 * the heap (ff_memalloc), which also lets a new directory's cluster be cleared in one
 * multi-block write. */
#define FF_CODE_PAGE 850
#define FF_USE_LFN 3
#define FF_MAX_LFN 255
#define FF_LFN_UNICODE 0
#define FF_LFN_BUF 255
#define FF_SFN_BUF 12
#define FF_FS_RPATH 0

/* Volumes: "0:" and "1:" are partitions 1 and 2 of physical drive 0 (the table
 * VolToPart belongs to the disk glue). */
#define FF_VOLUMES 2
#define FF_STR_VOLUME_ID 0
#define FF_VOLUME_STRS "BKP", "EXT"
#define FF_MULTI_PARTITION 1
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_MIN_GPT 0x10000000
#define FF_USE_TRIM 0

/* System: exFAT on; no real-time clock, every change is stamped 2024-02-23 00:00:00;
 * no FatFs file lock (the storage service refuses double opens itself) and no
 * re-entrancy. */
#define FF_FS_TINY 0
#define FF_FS_EXFAT 1
#define FF_FS_NORTC 1
#define FF_NORTC_MON 2
#define FF_NORTC_MDAY 23
#define FF_NORTC_YEAR 2024
#define FF_FS_NOFSINFO 0
#define FF_FS_LOCK 0
#define FF_FS_REENTRANT 0
#define FF_FS_TIMEOUT 1000
