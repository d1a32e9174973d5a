// protoreg undo JOURNAL: takes back what a journal (Journal.h) records,
// file by file, newest change first, each file under its edit lock and
// through the same replace and read-back as any edit. Of each change:
//  - a file still exactly as the change left it goes back to its bytes
//    before, exactly; one the change created is removed, one it removed is
//    made again;
//  - a file changed since in other places, with the four key lines as the
//    change left them, gets those lines back as they were (a key that was
//    missing goes again, and a section "General" that the change made and
//    that holds nothing else), the rest of it as it is now;
//  - a file whose key lines changed since, or that is gone (or, where the
//    change removed it, that a file has taken the name of), is left alone,
//    and its work fails.
// What the file holds decides, not its inode: a save replaces a file by a
// new one as a matter of course; a failure's message says where the file
// is another one now.
// A file already as it was before the change is left as it is, so that an
// undo done twice changes nothing the second time. Several changes of one
// file are taken back together, in one save.
#ifndef PROTOREG_TOOLS_PROTOREG_UNDO_H
#define PROTOREG_TOOLS_PROTOREG_UNDO_H

#include "Commands.h"

namespace protoreg::tool {

FileTask PrepareUndo(Invocation& call);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_UNDO_H
