#include "lib/toolbox/card_name.h"

#include <stdint.h>
#include <string.h>

extern "C" {
#include "ff.h"
}

namespace {

// One character of `text` from `*at` (moved past it); false for bytes that are not UTF-8.
bool next_code(const uint8_t* text, size_t* at, uint32_t* code) {
    const uint8_t lead = text[*at];
    size_t length = 1;
    uint32_t least = 0;
    uint32_t value = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0x80) {
        return false;
    }
    for (size_t i = 1; i < length; ++i) {
        // A NUL ends the text: a character cut short by it is no character.
        if ((text[*at + i] & 0xC0) != 0x80) return false;
        value = value << 6 | (text[*at + i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *at += length;
    *code = value;
    return true;
}

}  // namespace

extern "C" CardNameResult card_name_from_utf8(char* name) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(name);
    // Checked whole first, so that a refused name is left as it came.
    for (size_t at = 0; text[at] != '\0';) {
        uint32_t code = 0;
        if (!next_code(text, &at, &code)) return CardNameNotUtf8;
        if (code >= 0x80 && ff_uni2oem(code, FF_CODE_PAGE) == 0) return CardNameNotInCodePage;
    }
    size_t out = 0;
    for (size_t at = 0; text[at] != '\0';) {
        uint32_t code = 0;
        next_code(text, &at, &code);
        name[out++] = static_cast<char>(code < 0x80 ? code : ff_uni2oem(code, FF_CODE_PAGE));
    }
    name[out] = '\0';
    return CardNameOk;
}
