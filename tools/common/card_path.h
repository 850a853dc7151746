// Card paths between people and the card: a path given in UTF-8 ("/ext/notes/café.txt")
// becomes the storage service's code page 850 form, and is refused with a message when
// the card could not hold it as written (FatFs would otherwise cut a name at a control
// character, drop trailing dots, or take '\' for a separator). Names read from the card
// come back as UTF-8 for printing.
#ifndef KESTRUM_TOOLS_COMMON_CARD_PATH_H
#define KESTRUM_TOOLS_COMMON_CARD_PATH_H

#include <string>
#include <string_view>

namespace kestrum::card {

// What keeps `name` (one name, UTF-8) off the card; empty when nothing does.
std::string card_name_problem(std::string_view name);
// `path` (UTF-8, absolute) in code page 850, repeated and trailing '/' dropped. Throws
// std::runtime_error naming the path and the fault.
std::string card_path_from_utf8(std::string_view path);
// "/", or a volume's top folder ("/ext"): a path (as card_path_from_utf8 gives it)
// that names no file.
bool card_path_is_top(std::string_view path);
// A name or path from the card (code page 850) as UTF-8 with control characters
// shown as '?', safe to print.
std::string card_name_to_utf8(std::string_view cp850);
// `cp850` (a name or path in the card's form) as the card's volume matches names: each
// character in upper case as FatFs folds it, so two names with one key are one name
// there ("Update/A.txt" and "update/a.TXT").
std::u32string card_name_key(std::string_view cp850);
// `text` in quotes, control characters and bytes that are not UTF-8 escaped (\t,
// \x1B), so a message shows exactly what was given.
std::string quoted(std::string_view text);

}  // namespace kestrum::card

#endif
