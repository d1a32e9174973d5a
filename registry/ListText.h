// List text: the comma-separated text form of a type list.
//
// Rendering writes the names in order, byte for byte, with a comma in front of
// a name only when the text built so far is not empty; so empty names at the
// head of a list leave no trace and a list of empty names renders as "".
// Parsing cuts at every comma: k commas give k+1 names, each possibly empty,
// blanks and case kept. Both run in one pass, linear in the text's length.
#ifndef PROTOREG_REGISTRY_LISTTEXT_H
#define PROTOREG_REGISTRY_LISTTEXT_H

#include <string>
#include <string_view>

#include "registry/TypeList.h"

namespace protoreg::registry {

std::string RenderListText(const TypeList& list);

// Empties `list`, then appends one name per comma-separated piece of `text`.
// The empty text gives one empty name. If memory runs out, `list` holds the
// names appended so far.
void ParseListText(std::string_view text, TypeList& list);

}  // namespace protoreg::registry

#endif  // PROTOREG_REGISTRY_LISTTEXT_H
