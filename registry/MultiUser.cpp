/*
 * Answers queries about named types and changes the lists that hold them. Calls for a single name
 * go through the membership helpers, which compare letter case exactly. Calls for a whole list go
 * through the list text, where a setter replaces the old names and a getter joins them with
 * commas. Apart from SetType, which touches two lists, each setter changes one list and leaves the
 * others as they are.
 */
#include <protoreg/MultiUser.h>

#include "registry/ListText.h"
#include "registry/TypeList.h"

using protoreg::registry::AppendIfAbsent;
using protoreg::registry::HasName;
using protoreg::registry::ParseListText;
using protoreg::registry::RenderListText;
using protoreg::registry::SetMembership;
using protoreg::registry::TypeList;

namespace {

void CopyList(const TypeList& list, CStringArray& names) {
    // Emptied first, then filled element by element: if memory runs out the
    // caller's array holds a prefix of the list, never its old contents.
    names.clear();
    names.reserve(list.size());
    for (const std::string& name : list) {
        names.push_back(name);
    }
}

// The multi, active and generate lists ignore the empty text, so their text
// setters can never empty them.
void SetUnlessEmpty(const CString& text, TypeList& list) {
    if (!text.empty()) {
        ParseListText(text, list);
    }
}

}  // namespace

CMultiUser::CMultiUser() = default;

CMultiUser::~CMultiUser() = default;

int CMultiUser::IsActiveType(CString typeName) {
    return HasName(activeTypes, typeName) ? 1 : 0;
}

// The type joins the multi list even when the flag is 0, as the flag decides only the active list.
// A type turned off is therefore still found by IsInTypes.
void CMultiUser::SetType(CString typeName, int flag) {
    AppendIfAbsent(multiTypes, typeName);
    SetMembership(activeTypes, typeName, flag);
}

int CMultiUser::IsGenerateType(CString typeName) {
    return HasName(generateTypes, typeName) ? 1 : 0;
}

void CMultiUser::SetGenerateType(CString typeName, int flag) {
    SetMembership(generateTypes, typeName, flag);
}

// The hidden list is not among the four stored ones, so a save does not write it and a load leaves
// it alone.
void CMultiUser::SetHiddenType(CString typeName) {
    AppendIfAbsent(hiddenTypes, typeName);
}

int CMultiUser::IsInTypes(CString typeName, int& hidden) {
    hidden = 0;
    // The multi list is asked first, so a name held in both lists comes back with `hidden` 0.
    if (HasName(multiTypes, typeName)) {
        return 1;
    }
    if (HasName(hiddenTypes, typeName)) {
        hidden = 1;
        return 1;
    }
    return 0;
}

CString CMultiUser::GetMultiTypes() {
    return RenderListText(multiTypes);
}

void CMultiUser::GetMultiTypes(CStringArray& names) {
    CopyList(multiTypes, names);
}

void CMultiUser::SetMultiTypes(CString text) {
    SetUnlessEmpty(text, multiTypes);
}

CString CMultiUser::GetActiveTypes() {
    return RenderListText(activeTypes);
}

void CMultiUser::GetActiveTypes(CStringArray& names) {
    CopyList(activeTypes, names);
}

void CMultiUser::SetActiveTypes(CString text) {
    SetUnlessEmpty(text, activeTypes);
}

CString CMultiUser::GetGenerateTypes() {
    return RenderListText(generateTypes);
}

void CMultiUser::GetGenerateTypes(CStringArray& names) {
    CopyList(generateTypes, names);
}

void CMultiUser::SetGenerateTypes(CString text) {
    SetUnlessEmpty(text, generateTypes);
}

CString CMultiUser::GetRecordedProtocols() {
    return RenderListText(recordedProtocols);
}

void CMultiUser::GetRecordedProtocols(CStringArray& names) {
    CopyList(recordedProtocols, names);
}

void CMultiUser::SetRecordedProtocols(CString text) {
    // Unlike the other text setters, this one accepts the empty text, which replaces the list with
    // one empty name.
    ParseListText(text, recordedProtocols);
}
