/* Names from outside in the card's own form. The card's volumes hold names in the file
 * system's code page (850); a name that arrives as UTF-8 (a pax archive's, by that
 * format's rule) is turned into it here, with the file system's own table. */
#ifndef KESTRUM_LIB_TOOLBOX_CARD_NAME_H
#define KESTRUM_LIB_TOOLBOX_CARD_NAME_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CardNameOk,
    CardNameNotUtf8,       /* bytes that are not UTF-8 (stray, overlong, surrogate, cut short) */
    CardNameNotInCodePage, /* a character the card's code page has no place for */
} CardNameResult;

/* Rewrites `name` (UTF-8, NUL-terminated) in place in the card's code page, which never
 * takes more bytes. On a result other than Ok the name is left as it was. */
CardNameResult card_name_from_utf8(char* name);

#ifdef __cplusplus
}
#endif

#endif
