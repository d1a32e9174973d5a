// Operations on one type list: an ordered sequence of names in which a search
// stops at the first equal element and a removal closes the gap without
// reordering the rest.
#ifndef PROTOREG_REGISTRY_TYPELIST_H
#define PROTOREG_REGISTRY_TYPELIST_H

#include <string>
#include <string_view>
#include <vector>

namespace protoreg::registry {

using TypeList = std::vector<std::string>;

// True when `list` holds an element equal to `name` (byte for byte).
bool HasName(const TypeList& list, std::string_view name);

// Appends `name` unless the list already holds it.
void AppendIfAbsent(TypeList& list, const std::string& name);

// Removes the first element equal to `name`, if any; later copies stay.
void RemoveFirst(TypeList& list, std::string_view name);

// Flag semantics of the one-name updates: non-zero appends `name` if absent,
// zero removes its first copy.
void SetMembership(TypeList& list, const std::string& name, int flag);

// Replaces the first element equal to `name` ignoring ASCII letter case by
// `replacement`; the list is unchanged when no element matches.
void ReplaceFirstNoCase(TypeList& list, std::string_view name, const std::string& replacement);

}  // namespace protoreg::registry

#endif  // PROTOREG_REGISTRY_TYPELIST_H
